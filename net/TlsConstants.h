#pragma once

#include <cstdint>

namespace net {

// Protocol mask bits of the TLS settings (one bit per protocol and side). A protocol counts as
// enabled when either of its bits is set; a mask of 0 means the default (TLS 1.2 and 1.3).
inline constexpr uint32_t SP_PROT_SSL2_SERVER = 0x4;
inline constexpr uint32_t SP_PROT_SSL2_CLIENT = 0x8;
inline constexpr uint32_t SP_PROT_SSL3_SERVER = 0x10;
inline constexpr uint32_t SP_PROT_SSL3_CLIENT = 0x20;
inline constexpr uint32_t SP_PROT_TLS1_SERVER = 0x40;
inline constexpr uint32_t SP_PROT_TLS1_CLIENT = 0x80;
inline constexpr uint32_t SP_PROT_TLS1_1_SERVER = 0x100;
inline constexpr uint32_t SP_PROT_TLS1_1_CLIENT = 0x200;
inline constexpr uint32_t SP_PROT_TLS1_2_SERVER = 0x400;
inline constexpr uint32_t SP_PROT_TLS1_2_CLIENT = 0x800;
inline constexpr uint32_t SP_PROT_TLS1_3_SERVER = 0x1000;
inline constexpr uint32_t SP_PROT_TLS1_3_CLIENT = 0x2000;

// Algorithm identifiers of the negotiated connection (TlsConnectionInfo).
inline constexpr uint32_t CALG_DES = 0x6601;
inline constexpr uint32_t CALG_RC2 = 0x6602;
inline constexpr uint32_t CALG_3DES = 0x6603;
inline constexpr uint32_t CALG_SKIPJACK = 0x660A;
inline constexpr uint32_t CALG_AES_128 = 0x660E;
inline constexpr uint32_t CALG_AES_192 = 0x660F;
inline constexpr uint32_t CALG_AES_256 = 0x6610;
inline constexpr uint32_t CALG_AES = 0x6611;
inline constexpr uint32_t CALG_RC4 = 0x6801;
inline constexpr uint32_t CALG_MD5 = 0x8003;
inline constexpr uint32_t CALG_SHA1 = 0x8004;
inline constexpr uint32_t CALG_SHA_256 = 0x800C;
inline constexpr uint32_t CALG_SHA_384 = 0x800D;
inline constexpr uint32_t CALG_SHA_512 = 0x800E;
inline constexpr uint32_t CALG_ECDSA = 0x2203;
inline constexpr uint32_t CALG_ECMQV = 0xA001;
inline constexpr uint32_t CALG_RSA_KEYX = 0xA400;
inline constexpr uint32_t CALG_DH_EPHEM = 0xAA02;
inline constexpr uint32_t CALG_ECDH = 0xAA05;
inline constexpr uint32_t CALG_ECDH_EPHEM = 0xAE06;

// The negotiated parameters of an established TLS connection. Algorithms without an identifier
// above (ChaCha20, for one) are 0.
struct TlsConnectionInfo {
  uint32_t protocol = 0;  // one SP_PROT_* bit of this side
  uint32_t cipherAlgorithm = 0;
  uint32_t cipherBits = 0;
  uint32_t hashAlgorithm = 0;
  uint32_t hashBits = 0;
  uint32_t exchangeAlgorithm = 0;
  uint32_t exchangeBits = 0;
};

// Peer-check modes of a TLS endpoint.
inline constexpr int kPeerCheckStrict = 0;  // verify the chain, refuse on any error
inline constexpr int kPeerCheckAsk = 1;     // verify, ask the interactive user on an error
inline constexpr int kPeerCheckNone = 2;    // no check

}  // namespace net

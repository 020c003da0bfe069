/*
 * Turns the numeric protocol, cipher and hash ids of a negotiated TLS connection into short names
 * and formats them as one session log line. ImplicitTlsLine and AuthTlsLine each look up the three
 * names and pass their own TlsNameSet, which picks between the two spellings. The lookups keep no
 * state and return string literals, so their results need no freeing.
 */
#include "session/TlsNames.h"

#include <cstdio>

namespace session {

using namespace net;

// The server and client bits of a version give the same name. The first match in this order wins,
// so a mask with both the TLS 1.0 and TLS 1.2 bits gives "TLSv1".
const char* TlsProtocolName(uint32_t protocol) {
  if (protocol & (SP_PROT_SSL3_SERVER | SP_PROT_SSL3_CLIENT)) return "SSLv3";
  if (protocol & (SP_PROT_SSL2_SERVER | SP_PROT_SSL2_CLIENT)) return "SSLv2";
  if (protocol & (SP_PROT_TLS1_SERVER | SP_PROT_TLS1_CLIENT)) return "TLSv1";
  if (protocol & (SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_1_CLIENT)) return "TLSv11";
  if (protocol & (SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_2_CLIENT)) return "TLSv12";
  if (protocol & (SP_PROT_TLS1_3_SERVER | SP_PROT_TLS1_3_CLIENT)) return "TLSv13";
  return "Unknown";
}

const char* TlsCipherName(uint32_t cipher, TlsNameSet set) {
  const bool auth = set == TlsNameSet::kAuth;
  switch (cipher) {
    case CALG_RC2:
      return "RC2";
    case CALG_RC4:
      return "RC4";
    case CALG_DES:
      return "DES";
    case CALG_3DES:
      return "3DES";
    case CALG_SKIPJACK:
      return "SKIPJACK";
    case CALG_AES_128:
      return auth ? "AES-128" : "AES";
    case CALG_AES_192:
      return auth ? "AES-192" : "AES";
    case CALG_AES_256:
      return auth ? "AES-256" : "AES";
    case CALG_AES:
      return auth ? "AES" : "unknown";
    default:
      return "unknown";
  }
}

// The slash is part of the name, so an AUTH line without a hash name reads "(AES-256)" with no
// stray separator.
const char* TlsHashName(uint32_t hash, TlsNameSet set) {
  const bool auth = set == TlsNameSet::kAuth;
  switch (hash) {
    case CALG_MD5:
      return "/MD5";
    case CALG_SHA1:
      return auth ? "/SHA1" : "/SHA";
    case CALG_SHA_256:
      return "/SHA256";
    case CALG_SHA_384:
      return "/SHA384";
    case CALG_SHA_512:
      return "/SHA512";
    case CALG_ECDH:
      return auth ? "" : "ECDH";
    case CALG_ECMQV:
      return auth ? "" : "ECMQV";
    case CALG_ECDSA:
      return auth ? "" : "ECDSA";
    default:
      return auth ? "" : "UNK";
  }
}

std::string ImplicitTlsLine(const std::string& peer, const TlsConnectionInfo& info) {
  char line[512];
  // Text beyond 511 characters is cut, which only a long peer can cause.
  std::snprintf(
      line, sizeof line, "[%s] %s (%s%s) - %ld bits", peer.c_str(), TlsProtocolName(info.protocol),
      TlsCipherName(info.cipherAlgorithm, TlsNameSet::kImplicit),
      TlsHashName(info.hashAlgorithm, TlsNameSet::kImplicit), static_cast<long>(info.cipherBits));
  return line;
}

std::string AuthTlsLine(const TlsConnectionInfo& info) {
  char line[256];
  std::snprintf(line, sizeof line, "%s (%s%s), %d bits", TlsProtocolName(info.protocol),
                TlsCipherName(info.cipherAlgorithm, TlsNameSet::kAuth),
                TlsHashName(info.hashAlgorithm, TlsNameSet::kAuth),
                static_cast<int>(info.cipherBits));
  return line;
}

}  // namespace session

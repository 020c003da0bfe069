/*
 * Gives the one-byte SSH message numbers, the ranges that sort them by protocol layer, and the
 * reason codes sent with a disconnect. The numbers 30 and 31 each carry more than one name, so a
 * number in that area identifies a message only together with the key-exchange method in use.
 */
#pragma once

#include <cstdint>

namespace ssh {

// SSH message numbers (RFC 4250 section 4.1, RFC 4419, RFC 5656, RFC 8308).
inline constexpr uint8_t SSH_MSG_DISCONNECT = 1;
inline constexpr uint8_t SSH_MSG_IGNORE = 2;
inline constexpr uint8_t SSH_MSG_UNIMPLEMENTED = 3;
inline constexpr uint8_t SSH_MSG_DEBUG = 4;
inline constexpr uint8_t SSH_MSG_SERVICE_REQUEST = 5;
inline constexpr uint8_t SSH_MSG_SERVICE_ACCEPT = 6;
inline constexpr uint8_t SSH_MSG_EXT_INFO = 7;
inline constexpr uint8_t SSH_MSG_KEXINIT = 20;
inline constexpr uint8_t SSH_MSG_NEWKEYS = 21;
// Key-exchange method messages: 30 is KEXDH_INIT, KEX_ECDH_INIT and the old group-exchange
// request; 31 is KEXDH_REPLY, KEX_ECDH_REPLY and KEX_DH_GEX_GROUP.
inline constexpr uint8_t SSH_MSG_KEXDH_INIT = 30;
inline constexpr uint8_t SSH_MSG_KEXDH_REPLY = 31;
// Equal to SSH_MSG_KEXDH_INIT, so the two cannot both be case labels of one switch.
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REQUEST_OLD = 30;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_GROUP = 31;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_INIT = 32;
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REPLY = 33;
// This request carries a minimum, a preferred and a maximum size, the old one a single size; the
// exchange hash differs accordingly.
inline constexpr uint8_t SSH_MSG_KEX_DH_GEX_REQUEST = 34;
inline constexpr uint8_t SSH_MSG_USERAUTH_REQUEST = 50;
inline constexpr uint8_t SSH_MSG_USERAUTH_FAILURE = 51;
inline constexpr uint8_t SSH_MSG_USERAUTH_SUCCESS = 52;
inline constexpr uint8_t SSH_MSG_USERAUTH_BANNER = 53;
inline constexpr uint8_t SSH_MSG_GLOBAL_REQUEST = 80;
inline constexpr uint8_t SSH_MSG_REQUEST_SUCCESS = 81;
inline constexpr uint8_t SSH_MSG_REQUEST_FAILURE = 82;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN = 90;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91;
inline constexpr uint8_t SSH_MSG_CHANNEL_OPEN_FAILURE = 92;
inline constexpr uint8_t SSH_MSG_CHANNEL_WINDOW_ADJUST = 93;
inline constexpr uint8_t SSH_MSG_CHANNEL_DATA = 94;
inline constexpr uint8_t SSH_MSG_CHANNEL_EXTENDED_DATA = 95;
inline constexpr uint8_t SSH_MSG_CHANNEL_EOF = 96;
inline constexpr uint8_t SSH_MSG_CHANNEL_CLOSE = 97;
inline constexpr uint8_t SSH_MSG_CHANNEL_REQUEST = 98;
inline constexpr uint8_t SSH_MSG_CHANNEL_SUCCESS = 99;
inline constexpr uint8_t SSH_MSG_CHANNEL_FAILURE = 100;

// Ranges of message numbers (RFC 4251 section 7).
inline constexpr uint8_t kFirstKexMessage = 20;
// The last values are inclusive and the ranges touch: 49 is followed by 50, and 79 by 80. Numbers
// below 20 or above 127 fall in none of them.
inline constexpr uint8_t kLastKexMessage = 49;
// Lies inside the key-exchange range and splits it: 20 to 29 are common to the methods, 30 to 49
// belong to the chosen one.
inline constexpr uint8_t kFirstKexMethodMessage = 30;
inline constexpr uint8_t kFirstUserAuthMessage = 50;
inline constexpr uint8_t kLastUserAuthMessage = 79;
inline constexpr uint8_t kFirstConnectionMessage = 80;
inline constexpr uint8_t kLastConnectionMessage = 127;

// Reason codes of SSH_MSG_DISCONNECT (RFC 4250 section 4.2.2).
inline constexpr uint32_t SSH_DISCONNECT_PROTOCOL_ERROR = 2;
inline constexpr uint32_t SSH_DISCONNECT_KEY_EXCHANGE_FAILED = 3;
inline constexpr uint32_t SSH_DISCONNECT_MAC_ERROR = 5;
inline constexpr uint32_t SSH_DISCONNECT_SERVICE_NOT_AVAILABLE = 7;
inline constexpr uint32_t SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE = 9;
inline constexpr uint32_t SSH_DISCONNECT_BY_APPLICATION = 11;

}  // namespace ssh

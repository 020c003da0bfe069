#pragma once

#include <cstdint>

namespace ssh {

// packet_length accepted on receipt and sent at most (RFC 4253 section 6.1 allows more; we do not).
inline constexpr uint32_t kMaxPacketLength = 262144;
// Longest payload an inflated packet may give.
inline constexpr uint32_t kMaxInflatedPayload = kMaxPacketLength;
// Framed bytes the socket has not taken yet; a peer that lets more pile up is disconnected.
inline constexpr uint32_t kMaxOutputBuffer = 16u * 1024 * 1024;
// Largest MAC result and MAC key block.
inline constexpr int kMaxMacLength = 64;
// Tag of the AEAD ciphers.
inline constexpr uint32_t kAeadTagLength = 16;
// zlib output area per deflate/inflate call.
inline constexpr uint32_t kZlibChunk = 4096;

}  // namespace ssh

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "ssh/transport/SecureBytes.h"

namespace ssh {

// Longest SSH string GetString accepts.
inline constexpr uint32_t kMaxSshString = 262144;
// Longest encoded elliptic-curve point (P-521 uncompressed).
inline constexpr uint32_t kMaxEcPoint = 133;

// A growable byte buffer that writes and reads the SSH wire encodings (RFC 4251). Writes append at
// the end (every write except AppendSpace leaves an uncounted NUL after the written bytes); reads
// take from the front. A read that finds too few bytes, an over-long string or a negative mpint
// sets a sticky error (Truncated()), so a parser reads all its fields and checks once. The whole
// block is wiped before it is freed (also when it grows). One thread at a time.
class CSSHBuffer {
public:
  CSSHBuffer();
  ~CSSHBuffer();
  CSSHBuffer(const CSSHBuffer&) = delete;
  CSSHBuffer& operator=(const CSSHBuffer&) = delete;

  // Both offsets back to 0 and the error cleared; the block and its contents stay.
  void Clear();

  // Reserves `n` bytes at the end and returns their address (valid until the next write).
  uint8_t* AppendSpace(uint32_t n);

  uint32_t GetLength() const { return end_ - offset_; }
  const uint8_t* GetData() const { return data_.get() + offset_; }
  uint8_t* GetData() { return data_.get() + offset_; }
  std::span<const uint8_t> Unread() const { return {GetData(), GetLength()}; }
  uint32_t Capacity() const { return capacity_; }

  // Drop `n` bytes from the front / the end; nothing happens when fewer are unread.
  void Consume(uint32_t n);
  void ConsumeEnd(uint32_t n);

  void Append(const void* data, uint32_t len);
  void Append(std::span<const uint8_t> bytes);
  void AppendCString(std::string_view text);
  void PutByte(uint8_t value);
  void PutInt(uint32_t value);
  void PutString(const void* data, uint32_t len);
  void PutString(std::span<const uint8_t> bytes);
  void PutCString(std::string_view text);
  // Writes `value` as an mpint (two's complement, minimal length, zero as an empty string).
  void PutBignum(const BIGNUM* value);
  // Writes the uncompressed point as a string: 0 when written, -1 (nothing written) when it
  // cannot be encoded or is longer than 133 bytes.
  [[nodiscard]] int PutECPoint(const EC_GROUP* group, const EC_POINT* point);

  // The next byte / big-endian uint32; 0 and the error set when too few bytes are left.
  uint8_t GetByte();
  uint32_t GetInt();
  // The next string as a new block (NUL after the bytes). A length above 262,144 or beyond the
  // bytes left gives an empty block and sets the error; the length field is consumed, the body
  // is not. `len`, when given, receives the string's length (0 when refused).
  SecureBytes GetString(uint32_t* len = nullptr);
  // Reads an mpint into `value` (unchanged for an empty string). Returns the string's length,
  // or -1 for a malformed string or a negative value (the error set, `value` unchanged).
  int GetBignum(BIGNUM* value);
  // Reads a string holding an uncompressed point of `group`: 0 when read into `point`, -1 for
  // a missing string, a length outside 1 to 133, a first byte other than 0x04 or a point the
  // group refuses.
  [[nodiscard]] int GetECPoint(const EC_GROUP* group, EC_POINT* point);
  // The next line (up to a line feed; a CR before it is dropped), NUL-terminated inside the
  // buffer and valid until the next change; nullptr when no line feed is unread.
  char* GetLine();

  // True once a read has failed since construction or the last Clear()/ClearError().
  bool Truncated() const { return truncated_; }
  void ClearError() { truncated_ = false; }

private:
  void Grow(uint32_t n);
  uint8_t* AppendWithNul(uint32_t n);
  bool Need(uint32_t n);
  bool TakeString(SecureBytes& out);

  std::unique_ptr<uint8_t[]> data_;
  uint32_t capacity_ = 0;
  uint32_t offset_ = 0;
  uint32_t end_ = 0;
  bool truncated_ = false;
};

}  // namespace ssh

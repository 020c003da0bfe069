#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// Largest WRITE data a client may send in one request, and the declared length (type byte and
// payload) a request may have: that data plus room for the request's other fields.
inline constexpr uint32_t kSftpMaxData = 262144;
inline constexpr uint32_t kSftpMaxPacketLength = kSftpMaxData + 1024;

// One SFTP packet: its type byte and the payload after it.
struct SftpPacket {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

// Reads the fields of a payload in order. A read past the end gives 0 or an empty string and
// sets the sticky error, so a handler reads all fields and checks Truncated() once.
class SftpReader {
public:
  explicit SftpReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t Byte();
  uint32_t Int();
  uint64_t Int64();
  // A string's bytes, valid while the payload lives.
  std::string_view String();
  [[nodiscard]] bool Truncated() const { return truncated_; }
  [[nodiscard]] size_t Left() const { return bytes_.size() - at_; }

private:
  [[nodiscard]] bool Take(size_t n);

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool truncated_ = false;
};

// Builds one reply: the length field is patched in by Finish().
class SftpWriter {
public:
  explicit SftpWriter(uint8_t type);

  void Byte(uint8_t value) { bytes_.push_back(value); }
  void Int(uint32_t value);
  void Int64(uint64_t value);
  void String(std::string_view text);
  void String(std::span<const uint8_t> data);
  // Space for `n` bytes at the end, to be filled by the caller before the next write.
  uint8_t* Extend(size_t n);
  void Shrink(size_t n) { bytes_.resize(bytes_.size() - n); }
  // Overwrites the uint32 at `offset` (counted from the packet's first byte).
  void PatchInt(size_t offset, uint32_t value);
  [[nodiscard]] size_t Size() const { return bytes_.size(); }
  // The whole packet with its length field set.
  [[nodiscard]] const std::vector<uint8_t>& Finish();

private:
  std::vector<uint8_t> bytes_;
};

// Assembles packets from byte pieces of any size. Input waiting to be assembled is bounded by one
// packet: Feed takes only what the current packet needs.
class SftpFramer {
public:
  enum class Result { kNeedMore, kPacket, kFatal };

  // Takes bytes from the front of `data` (advancing it) until a packet is complete (kPacket,
  // available through Packet() until the next call), the bytes run out (kNeedMore) or a declared
  // length of 0 or above kSftpMaxPacketLength arrives (kFatal, and every later call too).
  Result Feed(std::span<const uint8_t>& data);
  [[nodiscard]] const SftpPacket& Packet() const { return packet_; }

private:
  std::vector<uint8_t> header_;  // up to the 5 bytes of length and type
  SftpPacket packet_;
  uint32_t remaining_ = 0;  // payload bytes still expected
  bool inPacket_ = false;
  bool fatal_ = false;
};

}  // namespace ssh

/*
 * Splits incoming bytes into SFTP packets, reads their fields and builds replies. On the wire a
 * packet is a big-endian 32-bit length, a type byte and the payload, and the length counts the
 * type and payload but not itself. The framer yields a packet whose payload a reader then walks; a
 * writer collects a reply that is ready to send only after Finish().
 */
#include "ssh/server/SftpPacket.h"

#include <algorithm>
#include <cstring>

#include "ssh/transport/WireBytes.h"

namespace ssh {

namespace {
constexpr size_t kHeaderBytes = 5;  // length and type
}

// ---- SftpReader ----------------------------------------------------------------------------

bool SftpReader::Take(size_t n) {
  // Comparing with what is left, instead of adding n to the position, cannot overflow for any
  // declared length. After one failure even a read that would fit is refused, so later fields are
  // not taken from a wrong offset.
  if (truncated_ || Left() < n) {
    truncated_ = true;
    return false;
  }
  at_ += n;
  return true;
}

uint8_t SftpReader::Byte() {
  if (!Take(1)) return 0;
  return bytes_[at_ - 1];
}

uint32_t SftpReader::Int() {
  if (!Take(4)) return 0;
  // Take has already moved the position past the field, so its bytes start four back.
  return LoadBe32(bytes_.data() + at_ - 4);
}

uint64_t SftpReader::Int64() {
  // Separate statements fix the order, high word first; within one expression the two reads could
  // run in either order.
  const uint64_t high = Int();
  const uint64_t low = Int();
  return high << 32 | low;
}

std::string_view SftpReader::String() {
  const uint32_t length = Int();
  // If the length itself was cut short, Int gave 0, but the sticky error still makes this fail.
  if (!Take(length)) return {};
  return {reinterpret_cast<const char*>(bytes_.data() + at_ - length), length};
}

// ---- SftpWriter ----------------------------------------------------------------------------

SftpWriter::SftpWriter(uint8_t type) : bytes_(kHeaderBytes, 0) {
  bytes_[4] = type;
}

void SftpWriter::Int(uint32_t value) {
  StoreBe32(Extend(4), value);
}

void SftpWriter::Int64(uint64_t value) {
  Int(static_cast<uint32_t>(value >> 32));
  Int(static_cast<uint32_t>(value));
}

void SftpWriter::String(std::string_view text) {
  Int(static_cast<uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void SftpWriter::String(std::span<const uint8_t> data) {
  Int(static_cast<uint32_t>(data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

uint8_t* SftpWriter::Extend(size_t n) {
  bytes_.resize(bytes_.size() + n);
  return bytes_.data() + bytes_.size() - n;
}

void SftpWriter::PatchInt(size_t offset, uint32_t value) {
  StoreBe32(bytes_.data() + offset, value);
}

const std::vector<uint8_t>& SftpWriter::Finish() {
  // A packet of a type and one uint32 is 9 bytes long and declares 5. The length is computed from
  // the current size, so a call after further writes sets it anew.
  StoreBe32(bytes_.data(), static_cast<uint32_t>(bytes_.size() - 4));
  return bytes_;
}

// ---- SftpFramer ----------------------------------------------------------------------------

SftpFramer::Result SftpFramer::Feed(std::span<const uint8_t>& data) {
  if (fatal_) return Result::kFatal;
  if (!inPacket_) {
    // The header may arrive in pieces, say 2 bytes and then 3; header_ keeps them between calls.
    const size_t take = std::min(kHeaderBytes - header_.size(), data.size());
    header_.insert(header_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
    data = data.subspan(take);
    if (header_.size() < kHeaderBytes) return Result::kNeedMore;
    const uint32_t length = LoadBe32(header_.data());
    // Checked before the reserve, so a refused length allocates nothing, and a 0 cannot wrap in
    // the subtraction below.
    if (length == 0 || length > kSftpMaxPacketLength) {
      fatal_ = true;
      return Result::kFatal;
    }
    packet_.type = header_[4];
    packet_.payload.clear();
    packet_.payload.reserve(length - 1);
    remaining_ = length - 1;
    header_.clear();
    inPacket_ = true;
  }
  const size_t take = std::min<size_t>(remaining_, data.size());
  packet_.payload.insert(packet_.payload.end(), data.begin(),
                         data.begin() + static_cast<ptrdiff_t>(take));
  data = data.subspan(take);
  remaining_ -= static_cast<uint32_t>(take);
  // A declared length of 1 has no payload and completes here at once. Bytes of a following packet
  // stay in `data`, so the caller feeds again until more input is needed.
  if (remaining_ != 0) return Result::kNeedMore;
  inPacket_ = false;
  return Result::kPacket;
}

}  // namespace ssh

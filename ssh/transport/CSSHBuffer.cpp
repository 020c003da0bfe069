/*
 * Keeps unread bytes between `offset_` and `end_` of one heap block, with offset_ <= end_ <
 * capacity_. Writes reserve room through AppendSpace, which rewinds, compacts or grows the block,
 * so pointers into it do not survive a write. Reads check the length through Need, which sets the
 * sticky error, and then move `offset_` forward. Strings, mpints and points are all read through
 * TakeString.
 */
#include "ssh/transport/CSSHBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {
namespace {

constexpr uint32_t kInitialCapacity = 4096;
constexpr uint32_t kGrowthSlack = 32768;

}  // namespace

CSSHBuffer::CSSHBuffer() : data_(new uint8_t[kInitialCapacity]()), capacity_(kInitialCapacity) {}

// Wipes the full capacity, because consumed and cleared bytes are still in the block.
CSSHBuffer::~CSSHBuffer() { SecureWipe(data_.get(), capacity_); }

void CSSHBuffer::Clear() {
  offset_ = 0;
  end_ = 0;
  truncated_ = false;
}

void CSSHBuffer::Grow(uint32_t n) {
  // Added in 64 bits so that the sum cannot wrap. From 4096 bytes, a request for 5000 wants 41864,
  // which beats doubling to 8192.
  const uint64_t wanted = static_cast<uint64_t>(capacity_) + n + kGrowthSlack;
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
  // Thrown before anything changes, so the buffer stays usable. It also keeps the lower bound of
  // the clamp below at or under the upper one.
  if (wanted > kLimit) throw std::bad_alloc();
  // At least doubles (within the limit), so a buffer filled piece by piece is copied only a few times.
  const auto capacity = static_cast<uint32_t>(std::clamp<uint64_t>(uint64_t{capacity_} * 2, wanted, kLimit));
  std::unique_ptr<uint8_t[]> block(new uint8_t[capacity]());
  // Copies the consumed front as well, so both offsets stay valid in the new block.
  std::memcpy(block.get(), data_.get(), capacity_);
  SecureWipe(data_.get(), capacity_);
  data_ = std::move(block);
  capacity_ = capacity;
}

uint8_t* CSSHBuffer::AppendSpace(uint32_t n) {
  if (offset_ == end_) {
    offset_ = 0;
    end_ = 0;
  }
  // Fits only when a byte stays free after the request (room for the NUL).
  while (static_cast<uint64_t>(end_) + n >= capacity_) {
    // Moves the unread bytes only when over half the block is consumed, otherwise grows. With
    // capacity 4096, offset 3000, end 4000 and n = 200, the 1000 unread bytes move to the front
    // and the request fits.
    if (offset_ > capacity_ / 2) {
      std::memmove(data_.get(), data_.get() + offset_, end_ - offset_);
      end_ -= offset_;
      offset_ = 0;
      continue;
    }
    Grow(n);
  }
  uint8_t* space = data_.get() + end_;
  end_ += n;
  return space;
}

uint8_t* CSSHBuffer::AppendWithNul(uint32_t n) {
  // n + 1 would wrap to 0 here.
  if (n == std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  // The NUL is reserved with the bytes but not counted as written.
  uint8_t* space = AppendSpace(n + 1);
  space[n] = 0;
  // The next write starts on the NUL and overwrites it.
  --end_;
  return space;
}

void CSSHBuffer::Consume(uint32_t n) {
  if (n <= GetLength()) offset_ += n;
}

void CSSHBuffer::ConsumeEnd(uint32_t n) {
  if (n <= GetLength()) end_ -= n;
}

void CSSHBuffer::Append(const void* data, uint32_t len) {
  // `data` must not point into this buffer: reserving space can move the bytes or free the block
  // before the copy.
  uint8_t* space = AppendWithNul(len);
  if (len != 0) std::memcpy(space, data, len);
}

void CSSHBuffer::Append(std::span<const uint8_t> bytes) {
  Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void CSSHBuffer::AppendCString(std::string_view text) {
  Append(text.data(), static_cast<uint32_t>(text.size()));
}

void CSSHBuffer::PutByte(uint8_t value) { Append(&value, 1); }

void CSSHBuffer::PutInt(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Append(bytes, 4);
}

void CSSHBuffer::PutString(const void* data, uint32_t len) {
  if (len > std::numeric_limits<uint32_t>::max() - 4) throw std::bad_alloc();
  // Length field and body are reserved together, so growth cannot happen between them.
  uint8_t* space = AppendWithNul(4 + len);
  space[0] = static_cast<uint8_t>(len >> 24);
  space[1] = static_cast<uint8_t>(len >> 16);
  space[2] = static_cast<uint8_t>(len >> 8);
  space[3] = static_cast<uint8_t>(len);
  if (len != 0) std::memcpy(space + 4, data, len);
}

void CSSHBuffer::PutString(std::span<const uint8_t> bytes) {
  PutString(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void CSSHBuffer::PutCString(std::string_view text) {
  PutString(text.data(), static_cast<uint32_t>(text.size()));
}

void CSSHBuffer::PutBignum(const BIGNUM* value) {
  const int k = BN_num_bytes(value);
  if (k == 0) {
    PutInt(0);
    return;
  }
  // The spare zero byte in front keeps a positive value with its top bit set from reading as
  // negative: 128 is sent as 00 80, 127 as just 7F.
  SecureBytes work(static_cast<size_t>(k) + 1);
  BN_bn2bin(value, work.data() + 1);
  // Must be taken from the magnitude, before the negation below changes work[1].
  const bool topBitSet = (work[1] & 0x80) != 0;
  if (BN_is_negative(value)) {
    for (size_t i = 0; i < work.size(); ++i) work[i] = static_cast<uint8_t>(~work[i]);
    // Adds one to the inverted bytes, carrying left until a byte does not wrap to 0. For -1, 00 01
    // becomes FF FE, then FF FF, and the single byte FF is sent.
    for (size_t i = work.size(); i-- > 0;) {
      if (++work[i] != 0) break;
    }
  }
  if (topBitSet) {
    PutString(work.data(), static_cast<uint32_t>(work.size()));
    return;
  }
  PutString(work.data() + 1, static_cast<uint32_t>(k));
}

int CSSHBuffer::PutECPoint(const EC_GROUP* group, const EC_POINT* point) {
  const BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) return -1;
  uint8_t encoded[kMaxEcPoint];
  // With no output buffer the call returns only the size, which is checked before the fixed array
  // is filled.
  const size_t len = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get());
  if (len == 0 || len > kMaxEcPoint) return -1;
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, len, ctx.get()) != len) {
    return -1;
  }
  PutString(encoded, static_cast<uint32_t>(len));
  return 0;
}

bool CSSHBuffer::Need(uint32_t n) {
  if (GetLength() >= n) return true;
  // Nothing is consumed on failure, so a later, smaller read can still succeed while the error
  // stays set.
  truncated_ = true;
  return false;
}

uint8_t CSSHBuffer::GetByte() {
  if (!Need(1)) return 0;
  return data_[offset_++];
}

uint32_t CSSHBuffer::GetInt() {
  if (!Need(4)) return 0;
  const uint8_t* p = GetData();
  offset_ += 4;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool CSSHBuffer::TakeString(SecureBytes& out) {
  if (!Need(4)) return false;
  const uint32_t n = GetInt();
  if (n > kMaxSshString || !Need(n)) {
    truncated_ = true;
    return false;
  }
  out = SecureBytes(GetData(), n);
  offset_ += n;
  return true;
}

SecureBytes CSSHBuffer::GetString(uint32_t* len) {
  SecureBytes bytes;
  const bool taken = TakeString(bytes);
  // A valid empty string also gives 0; Truncated() tells the two apart.
  if (len != nullptr) *len = taken ? static_cast<uint32_t>(bytes.size()) : 0;
  return bytes;
}

int CSSHBuffer::GetBignum(BIGNUM* value) {
  SecureBytes bytes;
  if (!TakeString(bytes)) return -1;
  // An empty string is zero on the wire, yet `value` is left alone, so the caller must set it
  // beforehand.
  if (bytes.empty()) return 0;
  if ((bytes[0] & 0x80) != 0 ||
      BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), value) == nullptr) {
    truncated_ = true;
    return -1;
  }
  return static_cast<int>(bytes.size());
}

int CSSHBuffer::GetECPoint(const EC_GROUP* group, EC_POINT* point) {
  SecureBytes bytes;
  if (!TakeString(bytes)) return -1;
  // These refusals, and a point the group rejects, show only in the return value; the sticky error
  // is set just for a malformed string.
  if (bytes.empty() || bytes.size() > kMaxEcPoint || bytes[0] != POINT_CONVERSION_UNCOMPRESSED) {
    return -1;
  }
  const BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) return -1;
  return EC_POINT_oct2point(group, point, bytes.data(), bytes.size(), ctx.get()) == 1 ? 0 : -1;
}

char* CSSHBuffer::GetLine() {
  const uint8_t* start = GetData();
  const auto* lf = static_cast<const uint8_t*>(std::memchr(start, '\n', GetLength()));
  if (lf == nullptr) return nullptr;
  const auto lineLen = static_cast<uint32_t>(lf - start);
  uint8_t* line = data_.get() + offset_;
  offset_ += lineLen + 1;
  uint32_t cut = lineLen;
  if (cut > 0 && line[cut - 1] == '\r') --cut;
  // Lands on the CR or LF, which is already consumed, so unread data is untouched. For "ab\r\n",
  // lineLen is 3, cut is 2 and the offset moves by 4.
  line[cut] = 0;
  return reinterpret_cast<char*>(line);
}

}  // namespace ssh

/*
 * Encodes SFTP requests into bytes and decodes the replies gathered from the engine, both in
 * big-endian order. Packet turns a type and its fields into one length-prefixed packet. Send
 * appends reply bytes to a buffer, which Take later splits by length prefix, reading each reply
 * through a bounded Parser and then emptying the buffer. The version given to Take must be the
 * negotiated one, since it decides which fields are expected.
 */
#include "SftpTestClient.h"

#include <stdexcept>

namespace sftp_test {

namespace {

void PutInt(Bytes& out, uint32_t v) {
  // Highest byte first: 0x01020304 is appended as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

class Parser {
public:
  Parser(const Bytes& bytes, size_t at, size_t end) : bytes_(bytes), at_(at), end_(end) {}
  uint8_t Byte() {
    Need(1);
    return bytes_[at_++];
  }
  uint32_t Int() {
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | bytes_[at_++];
    return v;
  }
  uint64_t Int64() {
    // The high half is read in its own statement because the operands of | have no fixed
    // evaluation order.
    const uint64_t high = Int();
    return high << 32 | Int();
  }
  std::string Str() {
    const uint32_t n = Int();
    Need(n);
    std::string s(bytes_.begin() + static_cast<ptrdiff_t>(at_),
                  bytes_.begin() + static_cast<ptrdiff_t>(at_ + n));
    at_ += n;
    return s;
  }
  [[nodiscard]] bool Done() const { return at_ == end_; }

private:
  void Need(size_t n) const {
    if (end_ - at_ < n) throw std::runtime_error("short reply");
  }
  // Held by reference, so the buffer must outlive the parser and stay unchanged while it reads.
  const Bytes& bytes_;
  size_t at_;
  size_t end_;
};

void ReadAttrs(Parser& in, int version, Reply& reply) {
  const uint32_t flags = in.Int();
  reply.attrFlags = flags;
  if (version >= 4) (void)in.Byte();
  // An absent size or permission is stored as 0, keeping both lists at one entry per attribute
  // block, in step with names.
  reply.sizes.push_back((flags & 1) != 0 ? in.Int64() : 0);
  if (version < 4 && (flags & 2) != 0) {
    (void)in.Int();
    (void)in.Int();
  }
  reply.permissions.push_back((flags & 4) != 0 ? in.Int() : 0);
  if (version < 4 && (flags & 8) != 0) {
    (void)in.Int();
    reply.modifyTime = in.Int();
  }
  // From version 4 the times are 64-bit with separate flags; the access time is read only to move
  // past it.
  if (version >= 4 && (flags & 8) != 0) (void)in.Int64();
  if (version >= 4 && (flags & 0x20) != 0) reply.modifyTime = static_cast<uint32_t>(in.Int64());
}

}  // namespace

Bytes Packet(uint8_t type, std::initializer_list<Field> fields) {
  Bytes body{type};
  for (const Field& f : fields) {
    switch (f.kind) {
      case Field::kInt:
        PutInt(body, static_cast<uint32_t>(f.number));
        break;
      case Field::kInt64:
        PutInt(body, static_cast<uint32_t>(f.number >> 32));
        PutInt(body, static_cast<uint32_t>(f.number));
        break;
      case Field::kByte:
        body.push_back(static_cast<uint8_t>(f.number));
        break;
      case Field::kString:
        PutInt(body, static_cast<uint32_t>(f.text.size()));
        body.insert(body.end(), f.text.begin(), f.text.end());
        break;
    }
  }
  // The length goes in front of the body, in place.
  const uint32_t length = static_cast<uint32_t>(body.size());
  // The length was taken before this insert, so it leaves out its own four bytes: type 1 with one
  // Int(3) gives 00 00 00 05 01 00 00 00 03.
  body.insert(body.begin(), 4, 0);
  for (int i = 0; i < 4; ++i)
    body[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return body;
}

void Collector::Send(std::span<const uint8_t> packet) {
  bytes_.insert(bytes_.end(), packet.begin(), packet.end());
}

std::vector<Reply> Collector::Take(int version) {
  std::vector<Reply> replies;
  size_t at = 0;
  while (at < bytes_.size()) {
    Parser head(bytes_, at, bytes_.size());
    const uint32_t length = head.Int();
    const size_t end = at + 4 + length;
    Parser in(bytes_, at + 4, end);
    Reply reply;
    reply.type = in.Byte();
    // VERSION has no request id; its version number stands in that place.
    if (reply.type == 2) {
      reply.version = in.Int();
    } else {
      reply.id = in.Int();
    }
    switch (reply.type) {
      case 101:
        reply.code = in.Int();
        if (version >= 3) {
          reply.message = in.Str();
          (void)in.Str();
        }
        break;
      case 102:
      case 103:
        reply.text = in.Str();
        break;
      case 104: {
        const uint32_t count = in.Int();
        for (uint32_t i = 0; i < count; ++i) {
          reply.names.push_back(in.Str());
          if (version < 4) reply.longNames.push_back(in.Str());
          ReadAttrs(in, version, reply);
        }
        break;
      }
      case 105:
        ReadAttrs(in, version, reply);
        break;
      default:
        break;
    }
    // Leftover bytes mean the reply doesn't have the layout expected for this version.
    if (!in.Done()) throw std::runtime_error("reply longer than its fields");
    replies.push_back(reply);
    at = end;
  }
  bytes_.clear();
  return replies;
}

}  // namespace sftp_test

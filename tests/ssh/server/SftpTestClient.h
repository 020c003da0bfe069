#pragma once

// Builds SFTP requests as a client lays them out and reads the engine's replies.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/server/SftpEvents.h"

namespace sftp_test {

using Bytes = std::vector<uint8_t>;

// One request field: a uint32, a uint64, a byte or a string.
struct Field {
  enum Kind { kInt, kInt64, kByte, kString } kind;
  uint64_t number = 0;
  std::string text;
  static Field Int(uint32_t v) { return {kInt, v, {}}; }
  static Field Int64(uint64_t v) { return {kInt64, v, {}}; }
  static Field Byte(uint8_t v) { return {kByte, v, {}}; }
  static Field Str(std::string_view s) { return {kString, 0, std::string(s)}; }
};

// A whole packet: uint32 length, type, fields.
Bytes Packet(uint8_t type, std::initializer_list<Field> fields);

// A parsed reply.
struct Reply {
  uint8_t type = 0;
  uint32_t id = 0;
  uint32_t code = 0;     // STATUS
  std::string message;   // STATUS
  std::string text;      // HANDLE's handle, DATA's data
  uint32_t version = 0;  // VERSION
  std::vector<std::string> names;
  std::vector<std::string> longNames;
  std::vector<uint32_t> permissions;  // NAME entries' or ATTRS' permissions
  std::vector<uint64_t> sizes;
  uint32_t attrFlags = 0;  // of the last ATTRS read
  uint32_t modifyTime = 0;
};

// Collects the engine's replies and parses them for the given protocol version.
class Collector : public ssh::SftpOutput {
public:
  void Send(std::span<const uint8_t> packet) override;
  // The replies received since the last call.
  std::vector<Reply> Take(int version);

private:
  Bytes bytes_;
};

}  // namespace sftp_test

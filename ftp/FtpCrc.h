#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The standard CRC-32 (polynomial 0x04C11DB7, reflected) of XCRC, table-driven.
namespace ftp {

// Entry i: the register after feeding the byte i into a zero register, least significant bit
// first.
[[nodiscard]] constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    table[i] = value;
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// A running CRC-32: Update with each block, Value at the end.
class Crc32 {
public:
  void Update(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      register_ = kCrcTable[(register_ ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (register_ >> 8);
    }
  }
  [[nodiscard]] uint32_t Value() const { return ~register_; }

private:
  uint32_t register_ = 0xFFFFFFFFu;
};

}  // namespace ftp

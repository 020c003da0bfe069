/*
 * Converts between bytes and hexadecimal text, reads files and draws random bytes for the
 * transport tests. Bad hex digits and a failing random generator throw, so a test can't go on with
 * wrong data.
 */
#include "TestBytes.h"

#include <fstream>
#include <openssl/rand.h>
#include <sstream>
#include <stdexcept>

namespace kest::test {

Bytes FromHex(std::string_view hex) {
  Bytes out;
  // The first digit of a pair, or -1 when none is pending.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ' || c == ':' || c == '\n') continue;
    int v = 0;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      throw std::invalid_argument("bad hex");
    }
    if (high < 0) {
      high = v;
      continue;
    }
    // "4f" gives 4 * 16 + 15 = 79.
    out.push_back(static_cast<uint8_t>(high * 16 + v));
    high = -1;
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  // A zero-length request skips the generator, as the vector has no storage to fill.
  if (n != 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
  return b;
}

}  // namespace kest::test

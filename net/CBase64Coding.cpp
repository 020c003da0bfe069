/*
 * Converts bytes to Base64 and back without keeping state between calls. Encode packs three bytes
 * into 24 bits and emits four sextets, EncodeLines cuts that result into lines, and Decode
 * reverses the packing after it has checked the length and padding.
 */
#include "net/CBase64Coding.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string CBase64Coding::Encode(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(data[i]) << 16 | static_cast<uint8_t>(data[i + 1]) << 8 |
                       static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = static_cast<uint8_t>(data[i]) << 16;
  if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
  out += kAlphabet[v >> 18];
  out += kAlphabet[(v >> 12) & 63];
  out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
  return out;
}

std::string CBase64Coding::EncodeLines(std::string_view data, size_t lineLength) {
  const std::string flat = Encode(data);
  // A zero length would never advance the loop below, so it means one unbroken line.
  if (lineLength == 0) return flat + "\r\n";
  std::string out;
  for (size_t i = 0; i < flat.size(); i += lineLength) {
    out.append(flat, i, lineLength);
    out += "\r\n";
  }
  return out;
}

bool CBase64Coding::Decode(std::string_view text, std::string& out) {
  out.clear();
  size_t padding = 0;
  while (padding < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  // One leftover character holds 6 bits, too few for a byte. Padding is optional but must complete
  // the group: "TQ" and "TQ==" pass, "TQ=" does not.
  if (text.size() % 4 == 1 || (padding != 0 && (text.size() + padding) % 4 != 0)) return false;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int sextet = SextetOf(c);
    if (sextet < 0) {
      out.clear();
      return false;
    }
    bits = bits << 6 | static_cast<uint32_t>(sextet);
    if (++count < 4) continue;
    out += static_cast<char>(bits >> 16);
    out += static_cast<char>(bits >> 8);
    out += static_cast<char>(bits);
    bits = 0;
    count = 0;
  }
  // Two sextets hold 12 bits, of which the low 4 are dropped: "TQ" gives 19 * 64 + 16 = 1232, and
  // 1232 >> 4 = 77, "M".
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return true;
}

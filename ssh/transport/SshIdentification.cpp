/*
 * Builds the server's identification line and reads the version numbers out of a peer's line.
 * Parsing and judging a version are separate steps, so a caller can tell a malformed line from a
 * well-formed one with an unsupported version.
 */
#include "ssh/transport/SshIdentification.h"

#include <charconv>

namespace ssh {
namespace {

constexpr std::string_view kPrefix = "SSH-";
constexpr std::string_view kServerProtocol = "SSH-2.0";
constexpr int kMaxSuffixParts = 3;

// Reads a run of digits at `pos` into `value`; false when there is none.
bool ReadNumber(std::string_view text, size_t& pos, int& value) {
  const char* begin = text.data() + pos;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars accepts a minus sign, so without the sign test "SSH--2.0" would yield -2. A number
  // too large for an int fails through ec.
  if (ec != std::errc() || ptr == begin || *begin == '-' || *begin == '+') return false;
  pos += static_cast<size_t>(ptr - begin);
  return true;
}

}  // namespace

std::string ServerIdentification(std::string_view versionSuffix) {
  size_t cut = std::string_view::npos;
  int dots = 0;
  for (size_t i = 0; i < versionSuffix.size(); ++i) {
    // The suffix "-a.b.c.d" is cut at its third dot and gives "SSH-2.0-a.b.c".
    if (versionSuffix[i] == '.' && ++dots == kMaxSuffixParts) {
      cut = i;
      break;
    }
  }
  std::string line(kServerProtocol);
  line += versionSuffix.substr(0, cut);
  return line;
}

bool ParseIdentificationVersion(std::string_view line, int& major, int& minor) {
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  size_t pos = kPrefix.size();
  if (!ReadNumber(line, pos, major)) return false;
  if (pos >= line.size() || line[pos] != '.') return false;
  ++pos;
  return ReadNumber(line, pos, minor);
}

bool IsSupportedProtocolVersion(int major, int minor) { return major == 2 || (major == 1 && minor == 99); }

}  // namespace ssh

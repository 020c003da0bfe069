/*
 * Checks and converts the text exchanged with an HTTP client: URL paths, HTML text, header lines,
 * dates, counts and byte ranges. The functions share no state, and the parsers report bad input
 * through their return value. They build on each other: header values and range parts go through
 * TrimBlanks, percent escapes through HexDigitValue and range numbers through ParseDecimalCount,
 * so a change to one of these changes what its callers accept. A header value comes back as a view
 * into the caller's line, which must outlive it.
 */
#include "web/HttpText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "text/ProtocolText.h"
#include "text/TimeText.h"

namespace web {

namespace {

// Takes an unsigned char because plain char may be signed: a byte such as 0xC3 would then be
// negative and count as below 0x20.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeRequestPath(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    // Raw bytes are tested here and decoded bytes again below, so %00 is refused just like a raw
    // NUL.
    if (IsControl(c) || c == '\\') return false;
    if (c != '%') {
      out += static_cast<char>(c);
      continue;
    }
    // Both digits must exist: for "%4" i + 2 is 2, the size, so the path is refused before raw[i +
    // 2] is read.
    if (i + 2 >= raw.size()) return false;
    const int high = HexDigitValue(raw[i + 1]);
    const int low = HexDigitValue(raw[i + 2]);
    if (high < 0 || low < 0) return false;
    c = static_cast<unsigned char>(high * 16 + low);
    if (IsControl(c) || c == '/' || c == '\\') return false;
    out += static_cast<char>(c);
    // Skipping both digits means that each escape is decoded once: "%2541" becomes "%41" and stays
    // that way.
    i += 2;
  }
  return true;
}

std::string EncodeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// Works in one pass over the input, so the "&" of a reference just written is not escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool HasForbiddenLineChars(std::string_view line) {
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c) && c != '\t') return true;
  }
  return false;
}

std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  // The size test comes first so that line[name.size()] exists. "Range:" yields an empty value,
  // while "Range :" is no match.
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  if (!EqualsNoCase(line.substr(0, name.size()), name)) return std::nullopt;
  return TrimBlanks(line.substr(name.size() + 1));
}

std::string FormatHttpDate(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // gmtime_r fails when the year does not fit its int field; the result is then an empty string.
  if (::gmtime_r(&when, &utc) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %2.2d %s %d %2.2d:%2.2d:%2.2d GMT",
                std::string(WeekdayNames[static_cast<size_t>(utc.tm_wday)]).c_str(), utc.tm_mday,
                std::string(MonthNames[static_cast<size_t>(utc.tm_mon) + 1]).c_str(),
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string FormatHttpDateNow() {
  return FormatHttpDate(static_cast<int64_t>(std::time(nullptr)));
}

std::optional<int64_t> ParseDecimalCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With 922337203685477580 so far, a
    // 7 still fits and gives the largest int64_t, while an 8 is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ByteRange ParseByteRange(std::string_view value, int64_t size, int64_t& start, int64_t& length) {
  constexpr std::string_view kUnit = "bytes=";
  value = TrimBlanks(value);
  if (value.size() <= kUnit.size() || !EqualsNoCase(value.substr(0, kUnit.size()), kUnit))
    return ByteRange::kWhole;
  value = TrimBlanks(value.substr(kUnit.size()));
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos)
    return ByteRange::kWhole;
  const std::string_view firstText = TrimBlanks(value.substr(0, dash));
  const std::string_view lastText = TrimBlanks(value.substr(dash + 1));
  if (firstText.empty()) {
    const std::optional<int64_t> suffix = ParseDecimalCount(lastText);
    if (!suffix) return ByteRange::kWhole;
    // A suffix of no bytes, or an empty file, leaves nothing to send. Otherwise "-200" of 1000
    // bytes gives length 200 and start 800.
    if (*suffix == 0 || size == 0) return ByteRange::kUnsatisfiable;
    length = std::min(*suffix, size);
    start = size - length;
    return ByteRange::kPart;
  }
  const std::optional<int64_t> first = ParseDecimalCount(firstText);
  const std::optional<int64_t> last =
      lastText.empty() ? std::optional<int64_t>(INT64_MAX) : ParseDecimalCount(lastText);
  // Comes before the test against the size, so a reversed range such as "2000-1000" is ignored
  // rather than unsatisfiable, even for a small file.
  if (!first || !last || *last < *first) return ByteRange::kWhole;
  if (*first >= size) return ByteRange::kUnsatisfiable;
  start = *first;
  // Cutting the end to size - 1 also handles the open form: "900-" of 1000 bytes has INT64_MAX as
  // its end and gives 999 - 900 + 1 = 100 bytes.
  length = std::min(*last, size - 1) - start + 1;
  return ByteRange::kPart;
}

}  // namespace web

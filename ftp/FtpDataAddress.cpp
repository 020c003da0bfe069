#include "ftp/FtpDataAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace ftp {

namespace {

// Longest PORT argument ("255,255,255,255,255,255" has 23 characters).
constexpr size_t kMaxPortArgument = 25;
// Longest EPRT argument: the delimiters, a family, a full IPv6 address and a port.
constexpr size_t kMaxEprtArgument = 64;

// A decimal number of at most five digits, nothing else; -1 otherwise.
long DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return -1;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The pieces of `text` between `delimiter`s.
std::vector<std::string_view> SplitAt(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(delimiter, at);
    pieces.push_back(
        text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return pieces;
    at = next + 1;
  }
}

// The socket address of a numeric address text of `family`; false when it is not one.
bool ParseAddress(int family, const std::string& text, sockaddr_storage& address) {
  address = {};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    return ::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  v6.sin6_family = AF_INET6;
  return ::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1;
}

}  // namespace

int ParseDataAddress(std::string_view text, int extended, sockaddr_storage& host, long& port) {
  port = -1;
  if (extended == 0) {
    if (text.size() > kMaxPortArgument) return 0;
    const std::vector<std::string_view> pieces = SplitAt(text, ',');
    if (pieces.size() != 6) return 0;
    long bytes[6];
    for (size_t i = 0; i < 6; ++i) {
      bytes[i] = DecimalNumber(pieces[i]);
      if (bytes[i] < 0 || bytes[i] > 255) return 0;
    }
    const std::string dotted = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                               std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    if (!ParseAddress(AF_INET, dotted, host)) return 0;
    port = bytes[4] * 256 + bytes[5];
  } else {
    // Any printable delimiter.
    if (text.size() > kMaxEprtArgument || text.size() < 2) return 0;
    const char delimiter = text.front();
    if (delimiter < 33 || delimiter > 126 || text.back() != delimiter) return 0;
    const std::vector<std::string_view> pieces =
        SplitAt(text.substr(1, text.size() - 2), delimiter);
    if (pieces.size() != 3) return 0;
    const long family = DecimalNumber(pieces[0]);
    if (family != 1 && family != 2) return 522;
    if (!ParseAddress(family == 1 ? AF_INET : AF_INET6, std::string(pieces[1]), host)) return 0;
    port = DecimalNumber(pieces[2]);
  }
  return port >= 1 && port <= 65535 ? 1 : 0;
}

}  // namespace ftp

/*
 * Splits comma-separated lists, derives listening ports from them and adjusts the address to bind.
 */
#include "net/ListenList.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>

namespace net {
namespace {

constexpr size_t kMaxPortPiece = 10;

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::vector<std::string> SplitList(std::string_view list, size_t cut) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < list.size()) {
    // Without a further comma find gives npos, which the minimum turns into the end of the list.
    const size_t end = std::min(list.find(',', at), list.size());
    if (end > at) {
      // The cut comes before the trim, so leading blanks use up part of it: with a cut of 4, "
      // 8080" gives "80".
      std::string piece = Trim(list.substr(at, std::min(end - at, cut)));
      if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    at = end + 1;
  }
  return pieces;
}

std::vector<uint16_t> ListenPorts(const std::string& portList, uint16_t defaultPort) {
  const std::vector<std::string> pieces = SplitList(portList, kMaxPortPiece);
  if (pieces.size() < 2) return {defaultPort};
  std::vector<uint16_t> ports;
  for (std::string piece : pieces) {
    // Trim leaves blanks inside a piece, where strtoul would stop: "80 80" is read as 8080.
    std::erase(piece, ' ');
    ports.push_back(static_cast<uint16_t>(std::strtoul(piece.c_str(), nullptr, 10)));
  }
  return ports;
}

sockaddr_storage ListenAddress(const sockaddr_storage& resolved) {
  sockaddr_storage address = resolved;
  auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
  // The family is tested first because the IPv6 view of the bytes means nothing for another
  // family.
  if (address.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr))
    in6.sin6_addr = in6addr_loopback;
  return address;
}

}  // namespace net

#include "net/ListenList.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>

#include "net/SocketAddress.h"

namespace net {
namespace {

constexpr size_t kMaxPortPiece = 10;

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

bool TakesIPv4(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return true;
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
  return address.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr);
}

bool IsIPv6Wildcard(const sockaddr_storage& address) {
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
  return address.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr);
}

}  // namespace

std::vector<std::string> SplitList(std::string_view list, size_t cut) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = std::min(list.find(',', at), list.size());
    if (end > at) {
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
    std::erase(piece, ' ');
    ports.push_back(static_cast<uint16_t>(std::strtoul(piece.c_str(), nullptr, 10)));
  }
  return ports;
}

bool ListensIPv6Only(const sockaddr_storage& address, std::span<const sockaddr_storage> plan) {
  const uint16_t port = SockaddrPort(address);
  // Port 0 takes a free port of the system's choice: it collides with no other.
  if (!IsIPv6Wildcard(address) || port == 0) return false;
  return std::any_of(plan.begin(), plan.end(), [port](const sockaddr_storage& other) {
    return TakesIPv4(other) && SockaddrPort(other) == port;
  });
}

}  // namespace net

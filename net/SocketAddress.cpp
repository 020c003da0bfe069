/*
 * Converts socket addresses into 16-byte keys, plain IPv4 form and text, choosing by address
 * family. KeyOfSockaddr and UnmapIPv4 treat an IPv4-mapped IPv6 address as the IPv4 address it
 * carries. The other functions take the family as it stands, so a mapped address keeps its IPv6
 * text and length unless UnmapIPv4 ran first.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace net {

bool KeyOfSockaddr(const sockaddr* address, AddressKey& key, int& ipv6) {
  // Both outputs are set before the first return, so a failed call leaves no stale values; an IPv4
  // key also gets its twelve zero bytes from this.
  key.fill(0);
  ipv6 = 0;
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(key.data(), &in4->sin_addr, 4);
    return true;
  }
  if (address->sa_family != AF_INET6) return false;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
    std::memcpy(key.data(), &in6->sin6_addr.s6_addr[12], 4);
    return true;
  }
  std::memcpy(key.data(), &in6->sin6_addr, 16);
  ipv6 = 1;
  return true;
}

void UnmapIPv4(sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return;
  // A copy, because the storage is cleared below before the IPv4 form is written into it.
  const sockaddr_in6 in6 = *reinterpret_cast<const sockaddr_in6*>(&address);
  if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return;
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  // Both fields are in network order, so the port is copied without conversion.
  in4.sin_port = in6.sin6_port;
  std::memcpy(&in4.sin_addr, &in6.sin6_addr.s6_addr[12], 4);
  std::memset(&address, 0, sizeof address);
  std::memcpy(&address, &in4, sizeof in4);
}

std::string FormatSockaddr(const sockaddr* address) {
  if (address == nullptr) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (address->sa_family == AF_INET) {
    bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6) {
    bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  } else {
    return "";
  }
  return ::inet_ntop(address->sa_family, bytes, text, sizeof text) ? text : "";
}

socklen_t SockaddrLength(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return sizeof(sockaddr_in);
  if (address.ss_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

uint16_t SockaddrPort(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

}  // namespace net

/*
 * Turns binary socket addresses into text, and maps or classifies IPv4 ones. Both formatters
 * settle the family first, FormatSockaddr from sa_family and FormatAddress16 from the bytes
 * themselves, then share the inet_ntop helpers, which give an empty text on failure. Nothing is
 * kept between calls.
 */
#include "text/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>

namespace {

std::string IPv4Text(const void* address) {
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, address, text, sizeof text) ? text : "";
}

std::string IPv6Text(const void* address) {
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET6, address, text, sizeof text) ? text : "";
}

}  // namespace

std::string FormatSockaddr(const sockaddr* address, uint16_t* port) {
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (port) *port = ntohs(in6->sin6_port);
    return IPv6Text(&in6->sin6_addr);
  }
  if (address->sa_family != AF_INET) return "";
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
  if (port) *port = ntohs(in4->sin_port);
  return IPv4Text(&in4->sin_addr);
}

std::string FormatAddress16(const Address16& address) {
  for (size_t i = 4; i < address.size(); ++i) {
    if (address[i] != 0) return IPv6Text(address.data());
  }
  return IPv4Text(address.data());
}

void ToIPv4MappedIPv6(sockaddr_storage& address) {
  if (address.ss_family != AF_INET) return;
  // Copied out first, because the memset below clears the same storage.
  const sockaddr_in in4 = *reinterpret_cast<const sockaddr_in*>(&address);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = in4.sin_port;
  in6.sin6_addr.s6_addr[10] = 0xFF;
  in6.sin6_addr.s6_addr[11] = 0xFF;
  std::memcpy(&in6.sin6_addr.s6_addr[12], &in4.sin_addr, 4);
  std::memset(&address, 0, sizeof address);
  std::memcpy(&address, &in6, sizeof in6);
}

bool IsPublicIPv4(std::string_view dotted) {
  in_addr parsed{};
  // inet_pton reads up to a terminating zero, which a string_view does not promise.
  const std::string text(dotted);
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return true;
  const auto* b = reinterpret_cast<const uint8_t*>(&parsed.s_addr);
  if (b[0] == 10) return false;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 127 && b[1] == 0 && b[2] == 0) return false;
  return true;
}

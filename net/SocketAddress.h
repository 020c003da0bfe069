#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>

namespace net {

// 16-byte address form of the access lists: an IPv4 address in network order in the first four
// bytes and twelve zero bytes, or an IPv6 address in all sixteen.
using AddressKey = std::array<uint8_t, 16>;

// The key of an IPv4 or IPv6 socket address; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) gives
// the IPv4 key. `ipv6` is 1 for an IPv6 key. False (key zeroed) for null or another family.
[[nodiscard]] bool KeyOfSockaddr(const sockaddr* address, AddressKey& key, int& ipv6);

// Turns an IPv4-mapped IPv6 socket address, in place, into the plain IPv4 socket address with
// the same port; any other address is left unchanged.
void UnmapIPv4(sockaddr_storage& address);

// Numeric text of an IPv4 or IPv6 socket address; empty for null or another family.
[[nodiscard]] std::string FormatSockaddr(const sockaddr* address);

// Length of the socket address for its family (0 for another family).
[[nodiscard]] socklen_t SockaddrLength(const sockaddr_storage& address);

// The port of an IPv4 or IPv6 socket address, in host order (0 for another family).
[[nodiscard]] uint16_t SockaddrPort(const sockaddr_storage& address);

}  // namespace net

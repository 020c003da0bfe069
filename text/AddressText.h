#pragma once

#include <sys/socket.h>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The address form of the access and ban lists: an IPv4 address in network order in the first four
// bytes and twelve zero bytes, or an IPv6 address in all sixteen.
using Address16 = std::array<uint8_t, 16>;

// Numeric text of an IPv4 or IPv6 socket address; the port in host order into `port` when given.
// Empty for a null address or another family.
[[nodiscard]] std::string FormatSockaddr(const sockaddr* address, uint16_t* port = nullptr);

// Numeric IPv4 text when bytes 4 to 15 are zero, else numeric IPv6 text.
[[nodiscard]] std::string FormatAddress16(const Address16& address);

// Turns an IPv4 socket address, in place, into the IPv4-mapped IPv6 socket address
// (::ffff:a.b.c.d) with the same port; any other family is left unchanged.
void ToIPv4MappedIPv6(sockaddr_storage& address);

// False for 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 127.0.0.0/24; true for everything else,
// also for a text that is not a dotted IPv4 address.
[[nodiscard]] bool IsPublicIPv4(std::string_view dotted);

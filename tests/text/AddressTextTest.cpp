/*
 * Checks the address helpers: telling public IPv4 texts from private ones, printing socket
 * addresses with their ports, and turning IPv4 into mapped IPv6. Inputs are built with inet_pton
 * and htons, so they are in network order, while the expected ports are plain numbers.
 */
#include "text/AddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

TEST(AddressTextTest, PublicIPv4Ranges) {
  const std::pair<const char*, bool> cases[] = {
      {"127.1.0.1", true},
      {"172.32.0.1", true},
      {"172.31.255.255", false},
      {"127.0.0.5", false},
      {"172.16.0.0", false},
      {"172.15.255.255", true},
      {"10.1.2.3", false},
      {"11.0.0.1", true},
      {"192.168.7.7", false},
      {"192.169.0.1", true},
      {"8.8.8.8", true},
      {"not an address", true},
      {"", true},
  };
  for (const auto& [text, isPublic] : cases) EXPECT_EQ(IsPublicIPv4(text), isPublic) << text;
}

TEST(AddressTextTest, FormatsSocketAddressesWithPort) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(2121);
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.7", &in4.sin_addr), 1);
  uint16_t port = 0;
  EXPECT_EQ(FormatSockaddr(reinterpret_cast<sockaddr*>(&in4), &port), "192.0.2.7");
  EXPECT_EQ(port, 2121);

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(22);
  ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr), 1);
  EXPECT_EQ(FormatSockaddr(reinterpret_cast<sockaddr*>(&in6), &port), "2001:db8::1");
  EXPECT_EQ(port, 22);
  EXPECT_EQ(FormatSockaddr(nullptr, &port), "");
}

TEST(AddressTextTest, MapsIPv4IntoIPv6AndFormatsSixteenByteAddresses) {
  // The conversion happens in place, and an IPv6 address is larger than an IPv4 one, so the buffer
  // must have room for either.
  sockaddr_storage storage{};
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(990);
  ASSERT_EQ(::inet_pton(AF_INET, "198.51.100.9", &in4->sin_addr), 1);
  ToIPv4MappedIPv6(storage);
  ASSERT_EQ(storage.ss_family, AF_INET6);
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  EXPECT_EQ(ntohs(in6->sin6_port), 990);
  EXPECT_EQ(in6->sin6_scope_id, 0u);
  EXPECT_EQ(FormatSockaddr(reinterpret_cast<sockaddr*>(&storage)), "::ffff:198.51.100.9");
  ToIPv4MappedIPv6(storage);
  EXPECT_EQ(FormatSockaddr(reinterpret_cast<sockaddr*>(&storage)), "::ffff:198.51.100.9")
      << "an IPv6 address stays as it is";

  // inet_pton fills four bytes here and the other twelve stay zero; such a value prints in dotted
  // form. The IPv6 value below has bytes set beyond the fourth.
  Address16 v4{};
  ASSERT_EQ(::inet_pton(AF_INET, "203.0.113.5", v4.data()), 1);
  EXPECT_EQ(FormatAddress16(v4), "203.0.113.5");
  Address16 v6{};
  ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::5", v6.data()), 1);
  EXPECT_EQ(FormatAddress16(v6), "2001:db8::5");
}

}  // namespace

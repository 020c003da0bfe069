/*
 * Decides whether a client passes the reverse-lookup test. The address is first reduced to IPv4
 * where possible, and clients that need no lookup are settled at once. Only a public IPv4 address
 * is turned into its reverse name and sent as a DNS query.
 */
#include "common/ReverseDns.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "platform/DnsQuery.h"
#include "text/AddressText.h"

namespace {

// The IPv4 address of an IPv4 or IPv4-mapped IPv6 client; false for another family or a real
// IPv6 address.
bool ClientIPv4(const sockaddr* client, in_addr& out) {
  if (client->sa_family == AF_INET) {
    out = reinterpret_cast<const sockaddr_in*>(client)->sin_addr;
    return true;
  }
  if (client->sa_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(client)->sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  // In the mapped form ::ffff:a.b.c.d the IPv4 address is the last four of the 16 bytes, already
  // in network order.
  std::memcpy(&out, &v6.s6_addr[12], sizeof out);
  return true;
}

}  // namespace

std::string MakeReverseLookupName(std::string_view dotted) {
  std::array<std::string_view, 4> parts;
  size_t start = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t dot = dotted.find('.', start);
    const bool last = i + 1 == parts.size();
    // The first three parts need a dot after them and the fourth must have none, so "1.2.3" and
    // "1.2.3.4.5" both give an empty name.
    if (last != (dot == std::string_view::npos)) return {};
    parts[i] = dotted.substr(start, last ? std::string_view::npos : dot - start);
    if (parts[i].empty() || parts[i].size() > 3) return {};
    start = dot + 1;
  }
  std::string name;
  for (size_t i = parts.size(); i-- > 0;) {
    name.append(parts[i]);
    name += '.';
  }
  return name + "IN-ADDR.ARPA";
}

bool HasReverseDnsRecord(const sockaddr* client, const sockaddr_in* nameServer) {
  if (!client) return false;
  in_addr v4{};
  // Without an IPv4 address, IPv6 passes and other families fail.
  if (!ClientIPv4(client, v4)) return client->sa_family == AF_INET6;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return false;
  if (!IsPublicIPv4(text)) return true;
  const std::string name = MakeReverseLookupName(text);
  return !name.empty() && platform::DnsQueryHasAnswer(name, platform::kDnsTypePtr, nameServer);
}

#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// The pieces of a comma-separated list: runs of commas count as one separator; each piece is
// cut to `cut` characters and trimmed of blanks.
[[nodiscard]] std::vector<std::string> SplitList(std::string_view list, size_t cut);

// The ports of every listening address: the default port, unless the port list has two or more
// pieces (each at most 10 characters, read as a decimal number).
[[nodiscard]] std::vector<uint16_t> ListenPorts(const std::string& portList, uint16_t defaultPort);

// Whether the listener on `address`, one of the listeners `plan`, takes IPv6 clients only. An
// IPv6 listener takes IPv4 clients too, through mapped addresses: on "::" every IPv4 address.
// Only "::" on a port on which `plan` also takes IPv4 clients leaves them to that listener, since
// the two could not both bind.
[[nodiscard]] bool ListensIPv6Only(const sockaddr_storage& address,
                                   std::span<const sockaddr_storage> plan);

}  // namespace net

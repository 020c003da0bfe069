#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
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

// The address a listener binds for a resolved address: the unspecified IPv6 address ("::")
// becomes the IPv6 loopback address ::1; any other address stays as it is.
[[nodiscard]] sockaddr_storage ListenAddress(const sockaddr_storage& resolved);

}  // namespace net

#pragma once

#include <sys/socket.h>

#include <string_view>

// The argument texts of PORT ("h1,h2,h3,h4,p1,p2") and EPRT (RFC 2428 "|family|address|port|").
namespace ftp {

// Reads the host and port a PORT (`extended` 0) or EPRT (1) argument names: 1 read, 0
// malformed (or a port outside 1 to 65535), 522 an EPRT network family other than 1 and 2.
[[nodiscard]] int ParseDataAddress(std::string_view text, int extended, sockaddr_storage& host,
                                   long& port);

}  // namespace ftp

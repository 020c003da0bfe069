#pragma once

#include <netinet/in.h>

#include <string>

namespace platform {

// DNS record types asked for here.
inline constexpr int kDnsTypePtr = 12;

// Sends one DNS query of class IN for `name` and `type` straight to the name servers (no cache
// is consulted): the system's, or only `nameServer` when given. True when the server answered
// with at least one record; false for any error, a name that does not exist, or no records.
[[nodiscard]] bool DnsQueryHasAnswer(const std::string& name, int type,
                                     const sockaddr_in* nameServer = nullptr);

}  // namespace platform

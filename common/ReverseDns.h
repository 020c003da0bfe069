#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>

// The name of an IPv4 address under IN-ADDR.ARPA: "a.b.c.d" gives "d.c.b.a.IN-ADDR.ARPA".
// Empty when the text is not four dot-separated parts of one to three characters.
[[nodiscard]] std::string MakeReverseLookupName(std::string_view dotted);

// The reverse-lookup test of a connecting client. IPv6 clients pass, and so do IPv4 clients (also
// IPv4-mapped IPv6 ones) whose address is not public; any other client passes only when a PTR
// query for its reverse name is answered with a record. False for a null address. The query
// goes to the system's name servers, or only to `nameServer` when given.
[[nodiscard]] bool HasReverseDnsRecord(const sockaddr* client,
                                       const sockaddr_in* nameServer = nullptr);

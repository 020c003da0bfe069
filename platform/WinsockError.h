#pragma once

#include <string>

namespace platform {

// The Winsock error numbers the error texts and logs use, from the Linux error of a socket or
// name-resolution call.

// errno of a socket call -> Winsock number (ECONNRESET -> 10054, ETIMEDOUT -> 10060,
// EADDRINUSE -> 10048, ...). 0 stays 0; an errno without a counterpart gives 10107
// (WSASYSCALLFAILURE).
[[nodiscard]] int WinsockErrorFromErrno(int err);

// getaddrinfo()/getnameinfo() result -> Winsock number (EAI_NONAME -> 11001, EAI_AGAIN -> 11002,
// EAI_FAIL -> 11003, EAI_NODATA -> 11004, ...). EAI_SYSTEM maps the current errno. 0 stays 0.
[[nodiscard]] int WinsockErrorFromGai(int eaiCode);

// The system's text of an errno ("Too many open files"), without a Winsock number.
[[nodiscard]] std::string SystemErrorText(int err);

// The log form of a socket call's failure: the Winsock number, then the system's text in
// parentheses ("10048 (Address already in use)").
[[nodiscard]] std::string SocketErrorLogText(int err);

}  // namespace platform

/*
 * Gives message text for socket errors by their Winsock numbers. SocketErrorText reads the pending
 * error from the socket, converts the errno value to a Winsock number and looks it up. A failure
 * of the read itself goes through a separate table whose texts name getsockopt. Both tables are
 * constant, and a number without a row gets a fallback text.
 */
#include "net/SocketErrorText.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/WinsockError.h"

namespace net {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

// Used when getsockopt itself fails; a failure not listed here gives the bare "GetSockOpt error.".
constexpr ErrorText kReadFailures[] = {
    {10022, "GetSockOpt error: WSAEINVAL"},      {10036, "GetSockOpt error: WSAEINPROGRESS"},
    {10038, "GetSockOpt error: WSAENOTSOCK"},    {10042, "GetSockOpt error: WSAENOPROTOOPT"},
    {10050, "GetSockOpt error: WSAENETDOWN"},    {10093, "GetSockOpt error: WSANOTINITIALISED"},
};

// The row for 0 keeps that number from ending in the unknown-error fallback.
constexpr ErrorText kPendingErrors[] = {
    {0, "Last error not available"},
    {10004, "Interrupted function call."},
    {10013, "Permission denied"},
    {10014, "Invalid pointer or buffer too small"},
    {10022, "Invalid argument"},
    {10024, "Too many open files."},
    {10035, "Resource temporarily unavailable."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection on reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send after socket shutdown."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10067, "Too many processes."},
    {10091, "Network subsystem is unavailable."},
    {10093, "Successful WSAStartup not yet performed."},
    {10101, "Graceful shutdown in progress."},
    {11001, "Host not found."},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error."},
    {11004, "Valid name, no data record of requested type."},
};

// The array is taken by reference so that N is deduced and the loop covers the whole table
// whatever its length.
template <size_t N>
const char* Lookup(const ErrorText (&table)[N], int code, const char* otherwise) {
  for (const ErrorText& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return otherwise;
}

}  // namespace

const char* SocketErrorTextOf(int winsockError) {
  return Lookup(kPendingErrors, winsockError, "Unknown socket error.");
}

const char* SocketErrorText(int socket, int* code) {
  int pending = 0;
  socklen_t length = sizeof pending;
  // Reading SO_ERROR also clears it in the socket, so a caller that needs both number and text
  // must take them from one call.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    // errno is read at once, before another call can change it. The number stored here is that of
    // the failed read, not of an error pending on the socket.
    const int failure = platform::WinsockErrorFromErrno(errno);
    if (code) *code = failure;
    return Lookup(kReadFailures, failure, "GetSockOpt error.");
  }
  const int winsock = platform::WinsockErrorFromErrno(pending);
  if (code) *code = winsock;
  return SocketErrorTextOf(winsock);
}

}  // namespace net

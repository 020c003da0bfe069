#include "platform/WinsockError.h"

#include <netdb.h>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

struct ErrorPair {
  int from;
  int to;
};

// Winsock numbers (winsock2.h values).
constexpr int kWsaSysCallFailure = 10107;
constexpr int kWsaNoRecovery = 11003;

constexpr ErrorPair kErrnoTable[] = {
    {EINTR, 10004},            // WSAEINTR
    {EBADF, 10009},            // WSAEBADF
    {EACCES, 10013},           // WSAEACCES
    {EPERM, 10013},            // WSAEACCES
    {EFAULT, 10014},           // WSAEFAULT
    {EINVAL, 10022},           // WSAEINVAL
    {EMFILE, 10024},           // WSAEMFILE
    {ENFILE, 10024},           // WSAEMFILE
    {EWOULDBLOCK, 10035},      // WSAEWOULDBLOCK (EAGAIN is the same value)
    {EINPROGRESS, 10036},      // WSAEINPROGRESS
    {EALREADY, 10037},         // WSAEALREADY
    {ENOTSOCK, 10038},         // WSAENOTSOCK
    {EDESTADDRREQ, 10039},     // WSAEDESTADDRREQ
    {EMSGSIZE, 10040},         // WSAEMSGSIZE
    {EPROTOTYPE, 10041},       // WSAEPROTOTYPE
    {ENOPROTOOPT, 10042},      // WSAENOPROTOOPT
    {EPROTONOSUPPORT, 10043},  // WSAEPROTONOSUPPORT
    {ESOCKTNOSUPPORT, 10044},  // WSAESOCKTNOSUPPORT
    {EOPNOTSUPP, 10045},       // WSAEOPNOTSUPP (ENOTSUP is the same value)
    {EPFNOSUPPORT, 10046},     // WSAEPFNOSUPPORT
    {EAFNOSUPPORT, 10047},     // WSAEAFNOSUPPORT
    {EADDRINUSE, 10048},       // WSAEADDRINUSE
    {EADDRNOTAVAIL, 10049},    // WSAEADDRNOTAVAIL
    {ENETDOWN, 10050},         // WSAENETDOWN
    {ENETUNREACH, 10051},      // WSAENETUNREACH
    {ENETRESET, 10052},        // WSAENETRESET
    {ECONNABORTED, 10053},     // WSAECONNABORTED
    {ECONNRESET, 10054},       // WSAECONNRESET
    {EPIPE, 10054},            // send on a connection the peer has closed: WSAECONNRESET
    {ENOBUFS, 10055},          // WSAENOBUFS
    {ENOMEM, 10055},           // WSAENOBUFS
    {EISCONN, 10056},          // WSAEISCONN
    {ENOTCONN, 10057},         // WSAENOTCONN
    {ESHUTDOWN, 10058},        // WSAESHUTDOWN
    {ETOOMANYREFS, 10059},     // WSAETOOMANYREFS
    {ETIMEDOUT, 10060},        // WSAETIMEDOUT
    {ECONNREFUSED, 10061},     // WSAECONNREFUSED
    {ELOOP, 10062},            // WSAELOOP
    {ENAMETOOLONG, 10063},     // WSAENAMETOOLONG
    {EHOSTDOWN, 10064},        // WSAEHOSTDOWN
    {EHOSTUNREACH, 10065},     // WSAEHOSTUNREACH
    {ENOTEMPTY, 10066},        // WSAENOTEMPTY
    {EUSERS, 10068},           // WSAEUSERS
    {EDQUOT, 10069},           // WSAEDQUOT
    {ESTALE, 10070},           // WSAESTALE
    {EREMOTE, 10071},          // WSAEREMOTE
    {ECANCELED, 10103},        // WSAECANCELLED
};

constexpr ErrorPair kGaiTable[] = {
    {EAI_NONAME, 11001},      // WSAHOST_NOT_FOUND
    {EAI_AGAIN, 11002},       // WSATRY_AGAIN
    {EAI_FAIL, 11003},        // WSANO_RECOVERY
    {EAI_NODATA, 11004},      // WSANO_DATA
    {EAI_ADDRFAMILY, 11004},  // the host has no address of the family asked for: WSANO_DATA
    {EAI_FAMILY, 10047},      // WSAEAFNOSUPPORT
    {EAI_SOCKTYPE, 10044},    // WSAESOCKTNOSUPPORT
    {EAI_SERVICE, 10109},     // WSATYPE_NOT_FOUND
    {EAI_BADFLAGS, 10022},    // WSAEINVAL
    {EAI_OVERFLOW, 10022},    // WSAEINVAL
    {EAI_MEMORY, 8},          // WSA_NOT_ENOUGH_MEMORY
    {EAI_INTR, 10004},        // WSAEINTR
};

template <size_t N>
int Lookup(const ErrorPair (&table)[N], int from, int fallback) {
  for (const ErrorPair& pair : table) {
    if (pair.from == from) return pair.to;
  }
  return fallback;
}

}  // namespace

int WinsockErrorFromErrno(int err) {
  if (err == 0) return 0;
  return Lookup(kErrnoTable, err, kWsaSysCallFailure);
}

int WinsockErrorFromGai(int eaiCode) {
  if (eaiCode == 0) return 0;
  if (eaiCode == EAI_SYSTEM) return WinsockErrorFromErrno(errno);
  return Lookup(kGaiTable, eaiCode, kWsaNoRecovery);
}

std::string SystemErrorText(int err) {
  char buffer[256];
  return ::strerror_r(err, buffer, sizeof buffer);
}

std::string SocketErrorLogText(int err) {
  return std::to_string(WinsockErrorFromErrno(err)) + " (" + SystemErrorText(err) + ")";
}

}  // namespace platform

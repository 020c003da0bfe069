/*
 * Checks two translations into Winsock error numbers, from errno values and from getaddrinfo
 * results, each against a table of pairs. Zero stays zero in both. Unknown codes still get an
 * error: 123456 becomes 10107 and -9999 becomes 11003.
 */
#include "platform/WinsockError.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <cerrno>

namespace {

struct Case {
  int from;
  int expected;
};

TEST(WinsockErrorTest, MapsSocketErrnoToWinsockNumbers) {
  const Case cases[] = {
      {0, 0},
      {EINTR, 10004},
      {EACCES, 10013},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {ENOTSOCK, 10038},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {ENOTCONN, 10057},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
      {EIO, 10107},
      {123456, 10107},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WinsockErrorFromErrno(c.from), c.expected) << "errno " << c.from;
  }
}

TEST(WinsockErrorTest, MapsResolverErrorsToWinsockNumbers) {
  const Case cases[] = {
      {0, 0},
      {EAI_NONAME, 11001},
      {EAI_AGAIN, 11002},
      {EAI_FAIL, 11003},
      {EAI_NODATA, 11004},
      {EAI_FAMILY, 10047},
      {EAI_MEMORY, 8},
      {-9999, 11003},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WinsockErrorFromGai(c.from), c.expected) << "EAI " << c.from;
  }
  // EAI_SYSTEM says the cause is in errno, so errno is set right before the call; ECONNREFUSED
  // then gives 10061, as in the errno table.
  errno = ECONNREFUSED;
  EXPECT_EQ(platform::WinsockErrorFromGai(EAI_SYSTEM), 10061);
}

}  // namespace

/*
 * Checks how socket errors become texts, first through real descriptors where the kernel supplies
 * the error, then through direct lookups by number. The numbers expected are Winsock codes,
 * although the sockets are POSIX ones.
 */
#include "net/SocketErrorText.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/net/WSTestSupport.h"

namespace {

TEST(SocketErrorTextTest, PendingErrorsAndFailedReadsHaveTheirTexts) {
  const sockaddr_storage closed = kest::test::MakeAddress("127.0.0.1", kest::test::ReservedPort());
  // Non-blocking, so the refusal is left pending on the socket for SocketErrorText to fetch; poll
  // below waits until it has arrived.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&closed), sizeof(sockaddr_in));
  pollfd entry{fd.get(), POLLOUT, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  int code = 0;
  EXPECT_STREQ(net::SocketErrorText(fd.get(), &code), "Connection refused.");
  EXPECT_EQ(code, 10061);
  EXPECT_STREQ(net::SocketErrorText(fd.get(), &code), "Last error not available");  // read once

  // A pipe end is a valid descriptor but no socket, so here the error query itself fails.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  EXPECT_STREQ(net::SocketErrorText(pipeEnds[0], &code), "GetSockOpt error: WSAENOTSOCK");
  EXPECT_EQ(code, 10038);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  EXPECT_STREQ(net::SocketErrorTextOf(10048), "Address already in use.");
  EXPECT_STREQ(net::SocketErrorTextOf(11004), "Valid name, no data record of requested type.");
  EXPECT_STREQ(net::SocketErrorTextOf(12345), "Unknown socket error.");
}

}  // namespace

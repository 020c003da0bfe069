/*
 * Checks the parser for the addresses clients send with PORT and EPRT against a table of texts.
 * The `extended` flag selects the form, and host and port are compared only where the text is
 * accepted.
 */
#include "ftp/FtpDataAddress.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "net/SocketAddress.h"

namespace {

TEST(FtpDataAddressTest, PortAndEprtArguments) {
  // 1 means read, 0 malformed, and 522 an extended address whose family is neither 1 nor 2. In the
  // comma form the last two numbers are the port's high and low byte: 4,1 gives 4 * 256 + 1 =
  // 1025.
  const struct {
    const char* text;
    int extended;
    int result;
    const char* host;  // when read
    long port;
  } cases[] = {
      {"127,0,0,1,4,1", 0, 1, "127.0.0.1", 1025},
      {"127,0,0,1,0,0", 0, 0, "", 0},  // port 0
      {"127,0,0,1,4", 0, 0, "", 0},
      {"127,0,0,256,4,1", 0, 0, "", 0},
      {"127,0,0,1,4,1,", 0, 0, "", 0},
      {"0127,0,0,1,4,1", 0, 1, "127.0.0.1", 1025},
      {"127,0,0,1,+4,1", 0, 0, "", 0},
      {"255,255,255,255,255,255,", 0, 0, "", 0},
      {"|1|127.0.0.1|1025|", 1, 1, "127.0.0.1", 1025},
      {"!2!::1!65535!", 1, 1, "::1", 65535},
      {"|2|::1|65536|", 1, 0, "", 0},
      {"|3|::1|1025|", 1, 522, "", 0},
      {"|1|::1|1025|", 1, 0, "", 0},
      {"|1|127.0.0.1|1025", 1, 0, "", 0},
      {" 1 127.0.0.1 1025 ", 1, 0, "", 0},  // a blank is no delimiter
      {"||", 1, 0, "", 0},
      {"|", 1, 0, "", 0},
  };
  for (const auto& c : cases) {
    sockaddr_storage host{};
    long port = 0;
    ASSERT_EQ(ftp::ParseDataAddress(c.text, c.extended, host, port), c.result) << c.text;
    if (c.result != 1) continue;
    EXPECT_EQ(net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&host)), c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace

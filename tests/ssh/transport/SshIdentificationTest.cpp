/*
 * Checks both sides of the SSH version exchange as plain text functions: building the server's
 * line from a product suffix, and reading the version numbers from a client's line and judging
 * them.
 */
#include <gtest/gtest.h>

#include "ssh/transport/SshIdentification.h"

namespace ssh {
namespace {

TEST(SshIdentificationTest, ServerLineCutsTheSuffixBeforeItsThirdDot) {
  EXPECT_EQ(ServerIdentification("-KestFTP-0.3.4"), "SSH-2.0-KestFTP-0.3.4");
  EXPECT_EQ(ServerIdentification("-X-1.2.3.4"), "SSH-2.0-X-1.2.3");
  EXPECT_EQ(ServerIdentification("-OpenSSH"), "SSH-2.0-OpenSSH");
  EXPECT_EQ(ServerIdentification(""), "SSH-2.0");
}

TEST(SshIdentificationTest, VersionOfTheClientLine) {
  struct Case {
    const char* line;
    bool parsed;
    int major, minor;
    bool supported;
  };
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.2", true, 2, 0, true}, {"SSH-1.99-Old", true, 1, 99, true},
      {"SSH-1.5-Older", true, 1, 5, false},       {"SSH-3.1-Future", true, 3, 1, false},
      {"SSH-x.0-Bad", false, 0, 0, false},        {"SSH-2-NoMinor", false, 0, 0, false},
      {"HTTP/1.1 200", false, 0, 0, false},       {"SSH-+2.0-Sign", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int major = 0;
    int minor = 0;
    ASSERT_EQ(ParseIdentificationVersion(c.line, major, minor), c.parsed);
    // For a line that doesn't parse, the zeros in the table are fillers and aren't compared.
    if (!c.parsed) continue;
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(IsSupportedProtocolVersion(major, minor), c.supported);
  }
}

}  // namespace
}  // namespace ssh

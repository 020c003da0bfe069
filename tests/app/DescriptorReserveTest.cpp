// The descriptors a domain's listeners take, the reserve kept beside them, and the log line that
// names the domains left out.
#include "app/service/DescriptorReserve.h"

#include <gtest/gtest.h>

#include "platform/DescriptorLimit.h"
#include "records/CSDomain.h"

namespace {

struct ListenerCase {
  const char* name;
  CSDomain domain;
  size_t descriptors;
};

// The flags have opposite senses: 0 in `ftpOff` leaves FTP running, while 0 in `httpsOn` or
// `sshOn` keeps that server out.
CSDomain Domain(const char* address, int ftpOff, int httpsOn, int sshOn, const char* ftpPorts,
                const char* sshPorts) {
  CSDomain domain;
  domain.address = address;
  domain.ftpOff = ftpOff;
  domain.httpsOn = httpsOn;
  domain.sshOn = sshOn;
  domain.ftpPort = 21;
  domain.ftpPorts = ftpPorts;
  domain.sshPorts = sshPorts;
  return domain;
}

TEST(DescriptorReserveTest, EachServerTakesItsEventAndASocketPerListener) {
  const ListenerCase cases[] = {
      {"ftp", Domain("127.0.0.1", 0, 0, 0, "", ""), 2},
      {"nothing", Domain("127.0.0.1", 1, 0, 0, "", ""), 0},
      {"ftp, web and ssh", Domain("127.0.0.1", 0, 1, 1, "", ""), 6},
      {"two addresses, two ports", Domain("127.0.0.1,,::1", 0, 0, 0, "21, 2121", ""), 5},
      {"ssh takes the ftp ports", Domain("127.0.0.1", 1, 0, 1, "21,2121,2122", ""), 4},
      {"ssh ports of its own", Domain("127.0.0.1", 1, 0, 1, "21,2121,2122", "22,2222"), 3},
      {"at most ten listeners", Domain("a,b,c,d", 0, 0, 0, "1,2,3", ""), 11},
  };
  for (const ListenerCase& c : cases) {
    EXPECT_EQ(DomainListenerDescriptors(c.domain), c.descriptors) << c.name;
  }
}

TEST(DescriptorReserveTest, TheReserveIsAFloorAndAQuarterOfTheLimit) {
  // Both results fit 32 plus a quarter of the limit: 32 + 16 = 48 and 32 + 256 = 288.
  EXPECT_EQ(ReservedDescriptors(64), 48u);
  EXPECT_EQ(ReservedDescriptors(1024), 288u);
}

TEST(DescriptorReserveTest, TheLineNamesTheDomainsLeftOutInRunsAndHowToRaiseTheLimit) {
  platform::DescriptorLimit limit;
  limit.soft = 1024;
  limit.hard = 1024;
  // The ids go in unsorted and come out ascending, with 9, 10 and 11 folded into one run; the (5)
  // counts domains, not runs.
  EXPECT_EQ(LeftOutDomainsLine({9, 3, 10, 11, 5}, limit),
            "Too many open files: domains #3, #5, #9-#11 (5) not started; open file limit 1024 "
            "(hard limit 1024), 288 kept free for sessions; raise it with LimitNOFILE= in the "
            "service's unit or ulimit -n. They start when descriptors come free.");
}

}  // namespace

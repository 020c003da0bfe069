/*
 * Checks which waiting session loses its login slot when a newcomer arrives. Each case builds
 * sessions from a list of client addresses, adds them to a fresh user list in order of arrival and
 * then adds the newcomer. TakeBackLoginSlot is called with a cut-off time, and the Kicked state of
 * the sessions shows which one it chose. No SSH traffic is needed: a session gets one end of a
 * socket pair and an address made up by the test.
 */
#include "ssh/server/CSSHUsers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoggedSshServer.h"
#include "ssh/server/CSSHUser.h"

namespace kest::test {
namespace {

// A session whose client has `address` ("::ffff:a.b.c.d" for an IPv4-mapped peer), on one end of
// a socket pair.
std::unique_ptr<ssh::CSSHUser> SessionFrom(ssh::CSSHDCom& server, const std::string& address) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(sockaddr_in);
  if (address.find(':') == std::string::npos) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&peer);
    in4->sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &in4->sin_addr), 1);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr), 1);
    length = sizeof(sockaddr_in6);
  }
  int fds[2];
  // The pair only supplies a real descriptor. The client address the session sees is the one
  // passed to it, not that of the socket.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[1]);
  return std::make_unique<ssh::CSSHUser>(server, fds[0], reinterpret_cast<const sockaddr*>(&peer),
                                         length);
}

// Sessions waiting for a login, in order of arrival, then a newcomer from 10.0.0.9: the slot taken
// back for it, of those accepted before the one at `waitedEnough`.
TEST(CSSHUsersTest, ALoginSlotIsTakenFromTheAddressHoldingTheMost) {
  struct Case {
    const char* name;
    std::vector<std::string> waiting;
    size_t waitedEnough;  // sessions from this one on have not waited long enough
    std::optional<size_t> taken;
  };
  const Case cases[] = {
      {"one each: the longest waiting", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 3, 0},
      {"the first of the address holding most",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.2"},
       4,
       1},
      {"a tie: the longest waiting", {"10.0.0.2", "10.0.0.1", "10.0.0.1", "10.0.0.2"}, 4, 0},
      {"the most that has waited enough",
       {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3", "10.0.0.3", "10.0.0.3"},
       3,
       1},
      {"a lone one stays while another holds more",
       {"10.0.0.1", "10.0.0.2", "10.0.0.2"},
       1,
       std::nullopt},
      {"IPv4-mapped counts as IPv4", {"10.0.0.1", "::ffff:10.0.0.2", "10.0.0.3", "10.0.0.2"}, 4, 1},
      {"none has waited enough", {"10.0.0.1", "10.0.0.1"}, 0, std::nullopt},
  };
  LoggedSshServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the sessions and the newcomer, so it is destroyed after them.
    ssh::CSSHUsers users;
    std::vector<std::unique_ptr<ssh::CSSHUser>> sessions;
    for (const std::string& address : c.waiting) {
      sessions.push_back(SessionFrom(server, address));
      users.Add(*sessions.back());
    }
    // The cut-off includes its own moment: for 3 it is the accept time of session 2, which covers
    // sessions 0 to 2. For 0 it lies a second before the first session, so none qualifies.
    const auto acceptedBy = c.waitedEnough == 0
                                ? sessions.front()->AcceptTime() - std::chrono::seconds(1)
                                : sessions[c.waitedEnough - 1]->AcceptTime();
    const std::unique_ptr<ssh::CSSHUser> newcomer = SessionFrom(server, "10.0.0.9");
    users.Add(*newcomer);
    const std::optional<std::string> takenFrom = users.TakeBackLoginSlot(*newcomer, acceptedBy);
    EXPECT_EQ(takenFrom.has_value(), c.taken.has_value());
    // Checks every session, so a second one kicked by mistake is caught as well. An empty `taken`
    // equals no index.
    for (size_t i = 0; i < sessions.size(); ++i)
      EXPECT_EQ(sessions[i]->Kicked(), c.taken == i) << i;
    // The newcomer is in the list too and must not be picked to make room for itself.
    EXPECT_FALSE(newcomer->Kicked());
  }
}

}  // namespace
}  // namespace kest::test

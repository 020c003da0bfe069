// The instance bus inside one process: tagged datagrams only, stale sockets removed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/admin/InstanceBus.h"
#include "platform/SiteFolders.h"
#include "tests/support/TempHome.h"

namespace {

// Sends bytes as they are, past the bus's own framing, so that malformed datagrams can be
// delivered. True only when the whole length went out. The zeroed address and the copy limit of
// one byte less than `sun_path` keep the path terminated.
bool SendRaw(const std::filesystem::path& to, const void* bytes, size_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, to.c_str(), sizeof address.sun_path - 1);
  const bool sent = ::sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                    static_cast<ssize_t>(length);
  ::close(fd);
  return sent;
}

// The bus names its socket after the process id, so this path is right only for a bus opened in
// the test's own process.
std::filesystem::path OwnSocket() {
  return platform::GetSiteFolders().runtime / ("bus-" + std::to_string(::getpid()) + ".sock");
}

TEST(InstanceBusTest, ABroadcastReachesTheBusAndOnlyTaggedMessagesAreTaken) {
  kest::test::TempHome home;
  InstanceBus bus;
  ASSERT_TRUE(bus.IsOpen()) << bus.Error();
  EXPECT_FALSE(bus.Receive().has_value());

  // Not messages: a wrong tag, a wrong size, an unknown kind.
  struct Raw {
    // Eight tag bytes and a four-byte kind leave no padding, so the struct can be sent as it lies
    // in memory.
    char tag[8];
    uint32_t kind;
  };
  const Raw wrongTag{{'N', 'O', 'T', 'K', 'E', 'S', 'T', '!'}, 2};
  const Raw unknownKind{{'K', 'E', 'S', 'T', 'B', 'U', 'S', '1'}, 99};
  ASSERT_TRUE(SendRaw(OwnSocket(), &wrongTag, sizeof wrongTag));
  // The right tag but no kind after it: 8 bytes instead of 12, which tests the size check alone.
  ASSERT_TRUE(SendRaw(OwnSocket(), "KESTBUS1", 8));
  ASSERT_TRUE(SendRaw(OwnSocket(), &unknownKind, sizeof unknownKind));
  // A broadcast from a process without a bus of its own reaches every bus, this one included.
  EXPECT_EQ(InstanceBus::BroadcastFrom({}, InstanceMessage::kServerRestarted), 1);
  // The three bad datagrams were queued ahead of the broadcast, so this one call has to pass over
  // all of them to return it. The empty receive at the end shows that none of them is left.
  const std::optional<InstanceMessage> message = bus.Receive();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, InstanceMessage::kServerRestarted);
  EXPECT_FALSE(bus.Receive().has_value());
  // The bus's own broadcast leaves it out.
  EXPECT_EQ(bus.Broadcast(InstanceMessage::kQuit), 0);
}

TEST(InstanceBusTest, SocketsWithoutAProcessAreRemovedAndOtherFilesLeftAlone) {
  kest::test::TempHome home;
  const std::filesystem::path runtime = platform::GetSiteFolders().runtime;
  // Linux process ids stay below 4194304, so no running process can own this name.
  const std::filesystem::path stale = runtime / "bus-999999999.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // what a killed process would.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // The name fits the pattern of a bus socket but the entry is a regular file, so the name alone
  // must not get it deleted.
  const std::filesystem::path notSocket = runtime / "bus-1.sock";
  std::ofstream(notSocket) << "a file";
  // Neither entry counts as reached, and the broadcast itself does the cleaning up: no bus is
  // opened in this test.
  EXPECT_EQ(InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit), 0);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(notSocket));
}

TEST(InstanceBusTest, TheSocketFileGoesWithTheBus) {
  kest::test::TempHome home;
  {
    // The inner scope destroys the bus before the last check, while the temporary home still
    // exists, so it is the bus that removed the file.
    InstanceBus bus;
    ASSERT_TRUE(bus.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(OwnSocket()));
  }
  EXPECT_FALSE(std::filesystem::exists(OwnSocket()));
}

}  // namespace

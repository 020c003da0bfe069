#include "tests/support/TestPorts.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace kest::test {
namespace {

constexpr const char* kLockFolder = "/tmp/kest-test-ports";
// The ports handed out: this many below the start of the ephemeral range.
constexpr int kSpan = 10000;
constexpr int kTries = 500;

// The first port of the kernel's ephemeral range.
int EphemeralStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  in >> low;
  return low > kSpan + 1024 ? low : 32768;
}

// Nothing listens on the port on any address of either family (as a server binds: with
// SO_REUSEADDR, so connections that linger do not count).
bool Bindable(int port) {
  for (const int family : {AF_INET, AF_INET6}) {
    platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return family == AF_INET6;  // a machine without IPv6
    const int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_port = htons(static_cast<uint16_t>(port));
    } else {
      (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(static_cast<uint16_t>(port));
    }
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
  }
  return true;
}

}  // namespace

int ReservedPort() {
  // The locks held, for as long as this process runs.
  static std::mutex lock;
  static std::vector<platform::UniqueFd> held;
  const std::scoped_lock guard(lock);
  ::mkdir(kLockFolder, 01777);
  (void)::chmod(kLockFolder, 01777);
  const int top = EphemeralStart() - 1;
  std::mt19937 random{std::random_device{}()};
  const int first = static_cast<int>(random() % kSpan);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const int port = top - (first + attempt) % kSpan;
    const std::string file = std::string(kLockFolder) + "/" + std::to_string(port);
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!Bindable(port)) continue;
    held.push_back(std::move(fd));
    return port;
  }
  return 0;
}

}  // namespace kest::test

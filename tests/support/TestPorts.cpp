#include "tests/support/TestPorts.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace kest::test {
namespace {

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

[[noreturn]] void Refuse(const std::string& reason) {
  throw std::runtime_error("no test port: " + reason);
}

// The lock folder, made when missing; one that is a symbolic link or another user's is refused.
platform::UniqueFd OpenLockFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    Refuse("cannot make " + folder + ": " + std::strerror(errno));
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) Refuse(folder + " is no folder (or a symbolic link): " + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid())
    Refuse(folder + " belongs to another user");
  return fd;
}

}  // namespace

std::string TestPortLockFolder() {
  return "/tmp/kest-test-ports-" + std::to_string(::geteuid());
}

int ReservedPort(const std::string& lockFolder) {
  // The locks held, for as long as this process runs.
  static std::mutex lock;
  static std::vector<platform::UniqueFd> held;
  const std::scoped_lock guard(lock);
  const platform::UniqueFd folder = OpenLockFolder(lockFolder);
  const int top = EphemeralStart() - 1;
  std::mt19937 random{std::random_device{}()};
  const int first = static_cast<int>(random() % kSpan);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const int port = top - (first + attempt) % kSpan;
    platform::UniqueFd fd(::openat(folder.get(), std::to_string(port).c_str(),
                                   O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!Bindable(port)) continue;
    held.push_back(std::move(fd));
    return port;
  }
  Refuse("none free of " + std::to_string(kTries) + " tried below " + std::to_string(top + 1) +
         " (locks in " + lockFolder + ")");
}

}  // namespace kest::test

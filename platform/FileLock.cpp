/*
 * Takes an exclusive flock on a descriptor of its own, either blocking or polling up to a
 * deadline; the lock lasts as long as that open file does.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace platform {

bool FileLock::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_.Reset(fd);
  return true;
}

FileLock::FileLock(const std::filesystem::path& path) {
  if (!Open(path)) return;
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = errno;
    return;
  }
  held_ = true;
}

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  if (!Open(path)) return;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // The deadline is checked after a try, so a timeout of zero still makes one attempt. An
    // interruption at the deadline is reported as a time-out too.
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error_ = errno;
}

}  // namespace platform

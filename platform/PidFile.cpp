#include "platform/PidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/AtomicFile.h"

namespace platform {

PidFile::PidFile(const std::filesystem::path& path) : lock_(path, std::chrono::milliseconds(0)) {
  if (!lock_.Held()) return;
  // The lock is on the file's inode, so the id is written in place.
  const std::string line = std::to_string(::getpid()) + "\n";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd.valid()) return;
  ssize_t written = -1;
  do {
    written = ::write(fd.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

pid_t LockedPidFileOwner(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return 0;
  }
  if (errno != EWOULDBLOCK) return 0;
  std::string text;
  if (ReadWholeFile(path, text) != 0) return 0;
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

int SignalPidFileOwner(const std::filesystem::path& path, int signal) {
  const pid_t owner = LockedPidFileOwner(path);
  if (owner == 0) return ESRCH;
  // The descriptor names that very process; the lock, looked at again, says it is still the owner.
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, owner, 0)));
  if (!process.valid()) return errno;
  if (LockedPidFileOwner(path) != owner) return ESRCH;
  if (::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) != 0) return errno;
  return 0;
}

}  // namespace platform

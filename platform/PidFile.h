#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/FileLock.h"

namespace platform {

// A process's claim on a role in the site: a file in the runtime folder that the process keeps
// locked (flock) for its lifetime and that holds its process id. The lock ends with the process,
// however it ends.
class PidFile {
public:
  // Takes the lock without waiting and writes the process id; see Held.
  explicit PidFile(const std::filesystem::path& path);

  [[nodiscard]] bool Held() const { return lock_.Held(); }

private:
  FileLock lock_;
};

// The process id in a pid file whose lock another process holds; 0 when no process holds it (or
// the file is missing or holds no id).
[[nodiscard]] pid_t LockedPidFileOwner(const std::filesystem::path& path);

// Sends `signal` to the process that holds the pid file's lock, and to no other: a pid left in a
// file whose lock is free may name another process by now. 0 when sent; ESRCH when no process
// holds the lock; else the errno of the failure.
[[nodiscard]] int SignalPidFileOwner(const std::filesystem::path& path, int signal);

}  // namespace platform

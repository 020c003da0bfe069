#pragma once

#include <chrono>
#include <filesystem>

#include "platform/UniqueFd.h"

namespace platform {

// An exclusive flock() on a lock file, created 0600 when missing. Released when destroyed.
// Also serves as the named lock between processes: one lock file per name in the runtime folder.
class FileLock {
public:
  // Blocks until the lock is held (or the file cannot be opened).
  explicit FileLock(const std::filesystem::path& path);
  // Waits at most `timeout`, polling every few milliseconds.
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds timeout);
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  bool Held() const { return held_; }
  // errno of the failure when not held (EWOULDBLOCK after a time-out).
  int Error() const { return error_; }

private:
  bool Open(const std::filesystem::path& path);

  UniqueFd fd_;
  bool held_ = false;
  int error_ = 0;
};

}  // namespace platform

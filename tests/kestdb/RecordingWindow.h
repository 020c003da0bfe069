#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "store/CKestDB.h"

namespace kest::test {

// A log window that keeps what the plug-in posts: the messages without their leading byte 1.
class RecordingWindow final : public DbLogWindow {
public:
  void PostDbLog(unsigned message, long wParam, const char* text) noexcept override {
    std::scoped_lock lock(mutex_);
    std::string line(text);
    badFrames_ += (message != WM_DB_LOG || wParam != -1 || line.empty() || line[0] != '\x01') ? 1 : 0;
    lines_.push_back(line.empty() ? line : line.substr(1));
  }

  std::vector<std::string> lines() const {
    std::scoped_lock lock(mutex_);
    return lines_;
  }
  std::string last() const {
    std::scoped_lock lock(mutex_);
    return lines_.empty() ? std::string() : lines_.back();
  }
  size_t count() const { return lines().size(); }
  // Lines that came without WM_DB_LOG, wParam -1 or the leading byte 1.
  int badFrames() const {
    std::scoped_lock lock(mutex_);
    return badFrames_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  int badFrames_ = 0;               // guarded by mutex_
};

}  // namespace kest::test

#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string_view>

#include "common/CLogMsg.h"

// A posted log message as the receiver gets it.
struct LogMessage {
  unsigned message = 0;
  long wParam = 0;
  std::unique_ptr<CLogMsg> msg;
};

// Thread-safe queue of log messages standing for the window that shows log lines: any thread
// posts, the owner (the service loop, or the GUI thread through the notify hook) takes them.
class LogSink {
public:
  static constexpr size_t kDefaultCapacity = 10000;

  explicit LogSink(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Queues the message. False (the message is deleted) when the sink is full or closed.
  [[nodiscard]] bool Post(unsigned message, long wParam, std::unique_ptr<CLogMsg> msg);

  // Called on the posting thread after each queued message, outside the queue's lock; the GUI
  // uses it to queue a call into its own thread. Set before the first post.
  void SetNotify(std::function<void()> notify);

  std::optional<LogMessage> TryTake();
  std::optional<LogMessage> WaitTake(std::chrono::milliseconds timeout);

  // Later posts fail; waiting takers wake up.
  void Close();

private:
  const size_t capacity_;
  std::function<void()> notify_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<LogMessage> queue_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
};

// Posts a copy of `text` as a new CLogMsg; nothing when `sink` is null.
void PostLogText(LogSink* sink, unsigned message, long wParam, std::string_view text);

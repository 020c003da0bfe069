/*
 * Hands log messages from posting threads to a taker through a bounded queue behind one mutex. A
 * post queues under the lock, then wakes one waiter and runs the hook with the lock released, so
 * the hook may itself take messages. Closing refuses new posts but leaves the queued messages to
 * be taken.
 */
#include "common/LogSink.h"

#include <string>

bool LogSink::Post(unsigned message, long wParam, std::unique_ptr<CLogMsg> msg) {
  {
    std::scoped_lock lock(mutex_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(LogMessage{message, wParam, std::move(msg)});
  }
  ready_.notify_one();
  if (notify_) notify_();
  return true;
}

void LogSink::SetNotify(std::function<void()> notify) { notify_ = std::move(notify); }

std::optional<LogMessage> LogSink::TryTake() {
  std::scoped_lock lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  LogMessage front = std::move(queue_.front());
  queue_.pop_front();
  return front;
}

std::optional<LogMessage> LogSink::WaitTake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; })) return std::nullopt;
  // Waking with an empty queue means the sink was closed; messages left at closing are handed out
  // first.
  if (queue_.empty()) return std::nullopt;
  LogMessage front = std::move(queue_.front());
  queue_.pop_front();
  return front;
}

void LogSink::Close() {
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void PostLogText(LogSink* sink, unsigned message, long wParam, std::string_view text) {
  if (sink == nullptr) return;
  // A refused post deletes the message with the unique_ptr.
  (void)sink->Post(message, wParam, std::make_unique<CLogMsg>(std::string(text)));
}

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/CLogMsg.h"
#include "common/LogSink.h"
#include "store/CKestDB.h"

// A log line of the database plug-in, posted with WM_DB_LOG (wParam -1). Its text is the byte 1
// followed by the message.
class CLogMsgDB final : public CLogMsg {
public:
  using CLogMsg::CLogMsg;
};

// The log window the plug-in writes to: each of its lines becomes a CLogMsgDB in the sink.
class DbLogSinkWindow final : public DbLogWindow {
public:
  explicit DbLogSinkWindow(LogSink* sink = nullptr) : sink_(sink) {}

  // The sink must outlive its use here; null: lines are dropped.
  void SetSink(LogSink* sink) { sink_.store(sink); }

  void PostDbLog(unsigned message, long wParam, const char* text) noexcept override {
    if (text == nullptr) return;
    LogSink* sink = sink_.load();
    try {
      {
        std::scoped_lock lock(lastLock_);
        last_ = text[0] == '\x01' ? text + 1 : text;
      }
      if (sink != nullptr)
        (void)sink->Post(message, wParam, std::make_unique<CLogMsgDB>(std::string(text)));
    } catch (...) {
      // Out of memory: the line is lost, as a failed post would lose it.
    }
  }

  // The message of the last line posted (without its byte 1), sink or not; empty before any.
  [[nodiscard]] std::string LastMessage() const {
    std::scoped_lock lock(lastLock_);
    return last_;
  }

private:
  std::atomic<LogSink*> sink_;
  mutable std::mutex lastLock_;
  std::string last_;  // guarded by lastLock_
};

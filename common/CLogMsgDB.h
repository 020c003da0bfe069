#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/CKestDB.h"
#include "common/CLogMsg.h"
#include "common/LogSink.h"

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
    LogSink* sink = sink_.load();
    if (sink == nullptr || text == nullptr) return;
    try {
      (void)sink->Post(message, wParam, std::make_unique<CLogMsgDB>(std::string(text)));
    } catch (...) {
      // Out of memory: the line is lost, as a failed post would lose it.
    }
  }

private:
  std::atomic<LogSink*> sink_;
};

#pragma once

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
  explicit DbLogSinkWindow(LogSink* sink) : sink_(sink) {}

  void PostDbLog(unsigned message, long wParam, const char* text) noexcept override {
    if (sink_ == nullptr || text == nullptr) return;
    try {
      (void)sink_->Post(message, wParam, std::make_unique<CLogMsgDB>(std::string(text)));
    } catch (...) {
      // Out of memory: the line is lost, as a failed post would lose it.
    }
  }

private:
  LogSink* sink_;
};

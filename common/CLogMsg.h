#pragma once

#include <string>
#include <utility>

// Message number of a server log line posted to a log sink; its wParam is the domain number
// (0 for lines of no domain).
inline constexpr unsigned WM_SERVER_LOG = 1525;

// One posted log line. The receiver owns it; derived message kinds delete through the base.
class CLogMsg {
public:
  explicit CLogMsg(std::string text) : text_(std::move(text)) {}
  virtual ~CLogMsg() = default;
  CLogMsg(const CLogMsg&) = delete;
  CLogMsg& operator=(const CLogMsg&) = delete;

  const std::string& Text() const { return text_; }

private:
  std::string text_;
};

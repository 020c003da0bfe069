#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/server/CSSHDCom.h"

namespace kest::test {

// The SSH server on 127.0.0.1 (port 0 unless set) with its log lines kept for the tests; short
// pauses after a session, no bans. A domain without users: every login fails.
class LoggedSshServer : public ssh::CSSHDCom {
public:
  LoggedSshServer();
  ~LoggedSshServer() override;

  // Starts listening: true when every listener is open.
  [[nodiscard]] bool Listen();
  // The port of listener 0.
  uint16_t Port() const;

  std::vector<std::string> LogLines() const;
  // True when a log line containing `text` appears within the time.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
  // True when no session is listed and no connection thread runs within the time.
  bool WaitForSessionsToEnd(std::chrono::milliseconds timeout);

  void WriteSessionLog(int level, const std::string& line, const std::string* userLogFile) override;
  void WriteServerLog(const std::string& line) override;
  bool HasReverseDnsRecord(const sockaddr*) override { return reverseRecord; }

  // What the reverse-lookup test answers.
  bool reverseRecord = true;

private:
  void Keep(const std::string& line);

  mutable std::mutex logLock_;
  mutable std::condition_variable logChanged_;
  std::vector<std::string> log_;  // guarded by logLock_
};

}  // namespace kest::test

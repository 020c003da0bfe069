/*
 * Runs a real listener on loopback for tests and turns its log into something a test can wait for.
 * Session and server log calls both end in Keep, which appends under logLock_ and then wakes
 * waiters on logChanged_; LogLines and WaitForLog read the same vector under that lock. The
 * constructor just fills in settings, so Listen has to come before Port or a connection.
 */
#include "LoggedSshServer.h"

#include <netinet/in.h>

#include <thread>

namespace kest::test {

LoggedSshServer::LoggedSshServer() {
  Settings& s = GetSettings();
  s.bindAddresses = "127.0.0.1";
  s.port = 0;
  s.autoBansOff = true;
  s.authMethods = AuthMethods::kPasswordAndKey;
  s.endPause = std::chrono::milliseconds(0);
  s.endPauseBeforeLogin = std::chrono::milliseconds(0);
}

LoggedSshServer::~LoggedSshServer() {
  // A session thread may still call the log overrides, so the threads must end before log_ and its
  // lock are destroyed.
  WaitForSessionThreads();
}

bool LoggedSshServer::Listen() {
  return Start() == 0;
}

uint16_t LoggedSshServer::Port() const {
  const sockaddr_storage* address = ListenerAddress(0);
  if (address == nullptr) return 0;
  if (address->ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

void LoggedSshServer::Keep(const std::string& line) {
  {
    std::scoped_lock lock(logLock_);
    log_.push_back(line);
  }
  logChanged_.notify_all();
}

void LoggedSshServer::WriteSessionLog(int, const std::string& line, const std::string*) {
  Keep(line);
}

void LoggedSshServer::WriteServerLog(const std::string& line) {
  Keep(line);
}

std::vector<std::string> LoggedSshServer::LogLines() const {
  std::scoped_lock lock(logLock_);
  return log_;
}

bool LoggedSshServer::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(logLock_);
  // The scan starts at the first kept line, so text logged before the call counts at once.
  return logChanged_.wait_for(lock, timeout, [&] {
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool LoggedSshServer::WaitForSessionsToEnd(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (Users().GetCount() != 0 || ActiveThreads() != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kest::test

#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"

namespace kest::test {

// A session of the test server: the transport of CSSHUser with user authentication that always
// fails ("publickey,password" may continue) and no connection protocol.
class TestSession final : public ssh::CSSHUser {
public:
  using CSSHUser::CSSHUser;

protected:
  int UserAuthRequest() override;
  int GlobalRequest() override { return 1; }
  int ChannelOpen() override { return 1; }
  int ChannelOpenConfirmation() override { return 1; }
  int ChannelOpenFailure() override { return 1; }
  int ChannelWindowAdjust() override { return 1; }
  int ChannelData() override { return 1; }
  int ChannelEof() override { return 1; }
  int ChannelClose() override { return 1; }
  int ChannelRequest() override { return 1; }
};

// Stands in for the SSH server until it exists: listens on 127.0.0.1 (port 0), runs one
// connection thread per client with the transport of CSSHUser, and answers every
// user-authentication request with failure. Session log lines are kept for the tests.
class TestSshServer : public ssh::CSSHDCom {
public:
  TestSshServer() = default;
  ~TestSshServer() override;

  // Listens and starts accepting; false when the socket cannot be set up.
  [[nodiscard]] bool Start();
  // Stops accepting, ends every connection and joins the threads.
  void Stop();
  uint16_t Port() const { return m_port; }

  // Applied to every session.
  void SetRekeyLimits(const ssh::RekeyLimits& limits) { m_rekeyLimits = limits; }

  std::vector<std::string> LogLines() const;
  // True when a log line containing `text` appears within the time.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
  // True when every session has ended within the time.
  bool WaitForSessionsToEnd(std::chrono::milliseconds timeout) const;
  int SessionsStarted() const { return m_started.load(); }

  void WriteSessionLog(int level, const std::string& line) override;

private:
  void AcceptLoop();
  void RunConnection(int fd, sockaddr_storage peer, socklen_t peerLen);

  platform::UniqueFd m_listener;
  uint16_t m_port = 0;
  ssh::RekeyLimits m_rekeyLimits;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_started{0};
  std::atomic<int> m_active{0};
  std::thread m_acceptThread;
  std::mutex m_threadsLock;
  std::vector<std::thread> m_threads;  // guarded by m_threadsLock
  mutable std::mutex m_logLock;
  mutable std::condition_variable m_logChanged;
  std::vector<std::string> m_log;  // guarded by m_logLock
};

}  // namespace kest::test

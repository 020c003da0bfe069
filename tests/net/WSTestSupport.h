#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/CUT_WSServer.h"
#include "net/CUT_WSThread.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestPorts.h"

namespace kest::test {

// Loopback sockets for the connection framework's tests.

// A listening IPv4 socket on 127.0.0.1 with an ephemeral port (returned in `port`).
platform::UniqueFd ListenLoopback(uint16_t& port, int backlog = 16);
// A socket address of a numeric address and port.
sockaddr_storage MakeAddress(const char* address, uint16_t port);
// A blocking TCP connection to `to`, bound first to `source` when given; 5-second receive
// time-out. Invalid when the connect fails.
platform::UniqueFd ConnectFrom(const char* source, const sockaddr_storage& to);
// Connects a socket made beforehand, with the same receive time-out; true when connected.
bool ConnectSocket(int fd, const sockaddr_storage& to);
// A connected pair over loopback: {client side, accepted side}.
std::pair<platform::UniqueFd, platform::UniqueFd> TcpPair();
bool SendText(int fd, const std::string& text);
// Reads until the peer closes or the receive time-out passes.
std::string ReceiveAll(int fd);
// Reads until `wanted` bytes came, the peer closed or the time-out passed.
std::string ReceiveAtLeast(int fd, size_t wanted);
// True when the peer closed the connection (reads give 0) without sending anything.
bool ClosedWithoutWord(int fd);

// Runs Debian's python3 with a script and arguments; its standard output, and its exit status.
std::pair<int, std::string> RunPython(const std::string& script,
                                      const std::vector<std::string>& args);

// A line session: greets "220 ready", answers each line with "echo: <line>", ends on "QUIT",
// throws on "THROW".
class LineSession : public CUT_WSThread {
public:
  void HandleConnection() override;
};

// A listening server that makes a session per client through `factory` (LineSession by default)
// and records its status and system-log lines.
class RecordingServer : public CUT_WSServer {
public:
  using Factory = std::function<std::unique_ptr<CUT_WSThread>()>;

  RecordingServer();
  ~RecordingServer() override;

  void SetFactory(Factory factory) { factory_ = std::move(factory); }
  std::unique_ptr<CUT_WSThread> CreateConnectionObject() override;
  int ReportStatus(std::string_view text) override;
  void WriteServerLog(std::string_view text) override;
  bool LoadDomainValue(std::string_view name, std::string& value) override;
  bool HasReverseDnsRecord(const sockaddr* address) override;

  std::vector<std::string> StatusLines();
  std::vector<std::string> ServerLogLines();
  // Waits up to `seconds` for a status line that contains `text`.
  bool WaitForStatus(const std::string& text, double seconds = 5);
  // Waits up to `seconds` for the connection count to reach `count`.
  bool WaitForCount(int count, double seconds = 5);

  // Values LoadDomainValue hands out; without any the domain cannot be loaded.
  std::vector<std::pair<std::string, std::string>> domainValues;
  bool reverseRecord = true;

private:
  Factory factory_;
  std::mutex linesLock_;
  std::vector<std::string> status_;     // guarded by linesLock_
  std::vector<std::string> serverLog_;  // guarded by linesLock_
};

}  // namespace kest::test

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/CUT_SecureSocketClient.h"
#include "net/CUT_SecureSocketServer.h"

namespace kest::test::tls {

// TLS endpoints that keep every reported text.
class RecordingServer : public CUT_SecureSocketServer {
 public:
  void ReportSecurityError(std::string_view text) override { reports.emplace_back(text); }
  bool Reported(std::string_view text) const;
  std::vector<std::string> reports;
};

class RecordingClient : public CUT_SecureSocketClient {
 public:
  void ReportSecurityError(std::string_view text) override { reports.emplace_back(text); }
  bool Reported(std::string_view text) const;
  std::vector<std::string> reports;
};

// A connected pair of stream sockets with 5-second receive and send time-outs.
struct SocketPair {
  SocketPair();
  ~SocketPair();
  int server = -1;
  int client = -1;
};

// A listener on 127.0.0.1 with a kernel-chosen port whose thread accepts one connection and
// runs `serve` with it (closing it afterwards).
class OneShotListener {
 public:
  explicit OneShotListener(std::function<void(int)> serve);
  ~OneShotListener();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Join();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLocal(int port);

// Receives exactly `length` bytes through `socket`'s TLS-aware receive (fewer on close/error).
std::string ReceiveSome(CUT_SecureSocket& socket, int fd, size_t length);

}  // namespace kest::test::tls

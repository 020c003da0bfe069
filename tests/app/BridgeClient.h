#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kest::test::app {

// A client of bridge_client.py (FTP, a silent socket or SSH, from a chosen loopback source
// address), ready once its session is open.
class BridgeClient {
public:
  BridgeClient(const std::string& kind, int port, const std::string& source,
               std::vector<std::string> login = {})
      : process_(Argv(kind, port, source, std::move(login))) {}

  [[nodiscard]] bool Ready() {
    return process_.ReadLine(first_, std::chrono::seconds(60)) && first_ == "ready";
  }
  [[nodiscard]] std::string Failure() const { return first_ + " " + process_.Errors(); }
  // "alive" or "closed".
  std::string Noop() { return Ask("noop\n"); }
  // FTP: the next line the server sends unasked, or "closed".
  std::string Read() { return Ask("read\n"); }

private:
  std::string Ask(const std::string& command) {
    process_.Write(command);
    std::string line;
    return process_.ReadLine(line, std::chrono::seconds(30)) ? line
                                                             : "no answer: " + process_.Errors();
  }

  static std::vector<std::string> Argv(const std::string& kind, int port, const std::string& source,
                                       std::vector<std::string> login) {
    std::vector<std::string> argv = {kest::test::kSystemPython,
                                     std::string(KEST_APP_TEST_SOURCE_DIR) + "/bridge_client.py",
                                     kind, std::to_string(port), source};
    argv.insert(argv.end(), login.begin(), login.end());
    return argv;
  }

  kest::test::ChildProcess process_;
  std::string first_;
};

}  // namespace kest::test::app

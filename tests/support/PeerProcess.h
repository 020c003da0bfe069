#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kest::test {

// A peer program for a test (a small server script): its standard output comes back through a
// pipe, line by line; standard error stays the test's. Ended and reaped when destroyed.
class PeerProcess {
public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // False when the program could not be started.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv);
  // One line of the program's output without its line end; false at its end or after the time.
  [[nodiscard]] bool ReadLine(std::string& line, int timeoutMs = 20000);
  // Ends the program (SIGTERM, then SIGKILL after two seconds) and reaps it.
  void Stop();

private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// The Debian interpreter, which has the distribution's Python modules.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

}  // namespace kest::test

#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test::tls {

// A program run with its standard input, output and error on pipes; killed and reaped when
// destroyed.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Write(std::string_view text);
  void CloseInput();
  // Reads standard output until it holds `text` or the time is up; true when found.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // The same for standard error.
  bool WaitForErrors(std::string_view text, std::chrono::milliseconds timeout);
  // Waits for the exit (reading both outputs meanwhile); the exit status, -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  void Kill(int signal);
  const std::string& Output() const { return out_; }
  const std::string& Errors() const { return err_; }

 private:
  void Pump(int timeoutMs);
  bool WaitFor(const std::string& stream, std::string_view text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
};

}  // namespace kest::test::tls

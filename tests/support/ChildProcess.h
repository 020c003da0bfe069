#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test {

// Where a child's standard error goes.
enum class ErrorStream {
  kPipe,     // collected apart, in Errors()
  kInherit,  // the test's own
};

// A program for a test (a client, a peer server script, the server itself), searched on PATH,
// with its standard input and output on pipes. Its output is collected while the test waits on it
// and can be read whole (Output) or line by line (ReadLine). Killed and reaped when destroyed.
class ChildProcess {
public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv,
                        ErrorStream errors = ErrorStream::kPipe);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Ends a program started before, then starts this one; false when it could not be started.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv,
                           ErrorStream errors = ErrorStream::kPipe);
  [[nodiscard]] bool Started() const { return pid_ > 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Write(std::string_view text);
  void CloseInput();
  // Reads standard output until it holds `text` or the time is up; true when found.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // The same for standard error.
  bool WaitForErrors(std::string_view text, std::chrono::milliseconds timeout);
  // The next line of standard output not yet read this way, without its line end; false at the
  // end of the output or after the time.
  [[nodiscard]] bool ReadLine(std::string& line,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit (reading both outputs meanwhile); the exit status (128 + the signal for a
  // program ended by one), -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  void Kill(int signal);
  // Ends the program (SIGTERM, then SIGKILL after two seconds) and reaps it.
  void Stop();
  [[nodiscard]] const std::string& Output() const { return out_; }
  [[nodiscard]] const std::string& Errors() const { return err_; }

private:
  void Pump(int timeoutMs);
  bool WaitFor(const std::string& stream, std::string_view text, std::chrono::milliseconds timeout);
  void Reap(int options);
  void CloseAll();

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  size_t lineStart_ = 0;  // where ReadLine goes on in out_
  int status_ = -1;
};

// What a finished run of a program gave.
struct ProgramRun {
  int status = -1;  // exit code, 128 + signal, or -1 when it could not start or did not end in time
  std::string out;
  std::string err;
};

// Runs a program to its end with `input` on its standard input; a program still running after
// `timeout` is killed.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      std::string_view input = {});

// True when the process is gone, or has ended and waits for a reaper that is not this process.
[[nodiscard]] bool ProcessEnded(pid_t pid);

// The Debian interpreter, which has the distribution's Python modules.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

}  // namespace kest::test

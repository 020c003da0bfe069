#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// A program started from an argument vector, never through a shell unless the vector names one.
// It runs in a process group of its own, with the caller's environment and folder, standard
// input, output and error on /dev/null and no other descriptor of this process. Move-only; a
// process that has not been reaped when the object goes is ended with its group and reaped.
class ChildProcess {
public:
  enum class WaitResult { kExited, kTimedOut, kFailed };

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts argv[0] (looked up in PATH when it holds no "/"). 0, or the errno of the failure
  // (ENOENT for an empty vector or a program that is not found).
  [[nodiscard]] int Start(const std::vector<std::string>& argv);

  // Starts the program so that it is not a child of this process: nobody waits for it and
  // nothing is left to reap. With `output` it runs as a daemon: in a session of its own, its
  // standard output and error appended to that file (made 0600 when missing). 0 or an errno,
  // as Start.
  [[nodiscard]] static int StartDetached(const std::vector<std::string>& argv,
                                         const std::filesystem::path& output = {});

  // Waits up to `timeoutMs` (negative: no limit) for the end. On kExited `exitCode` holds the
  // exit status, or 128 plus the number of the signal that ended the program.
  [[nodiscard]] WaitResult Wait(int timeoutMs, int& exitCode);

  // Ends the whole process group (SIGKILL) and reaps the process.
  void KillGroupAndReap();

  // True from a successful Start until the process has been reaped.
  [[nodiscard]] bool Running() const { return pid_ > 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  [[nodiscard]] int PidFd() const { return pidFd_.get(); }

private:
  void Reset();

  pid_t pid_ = -1;
  UniqueFd pidFd_;
};

}  // namespace platform

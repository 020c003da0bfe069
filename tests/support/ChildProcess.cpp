/*
 * Runs a program on pipes and drives it from the calling thread, without a thread of its own. Pump
 * is the one place that reads the pipes; Write and the waiting methods call it until their
 * condition holds or their time is up, so the program does not block on a full output pipe
 * meanwhile. A status_ of -1 means not reaped yet, and it keeps Kill and Reap off a pid that is no
 * longer this child's. Nothing is locked, so an object belongs to one thread at a time.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kest::test {
namespace {

// The -1 makes a second close harmless and marks the stream as ended for the loops that test it.
void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ErrorStream errors) {
  (void)Start(argv, errors);
}

ChildProcess::~ChildProcess() {
  // No grace period as in Stop: the child is killed at once, and the blocking Reap leaves no
  // zombie.
  Kill(SIGKILL);
  Reap(0);
  CloseAll();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, ErrorStream errors) {
  // Must come before the resets: it needs the former run's status_, and a reset to -1 would make a
  // reaped pid look alive.
  Stop();
  out_.clear();
  err_.clear();
  lineStart_ = 0;
  status_ = -1;
  if (argv.empty()) return false;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const bool pipeErrors = errors == ErrorStream::kPipe;
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (pipeErrors && ::pipe2(err, O_CLOEXEC) != 0)) {
    // Pipes that were not made still hold -1, which Close skips.
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) Close(*fd);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the program keeps these and loses the pipe ends
  // themselves. If it kept in[1], it would never see the end of its own input.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (pipeErrors) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here too: while this process held out[1], reading the output
  // would never reach its end.
  Close(in[0]);
  Close(out[1]);
  Close(err[1]);
  // Made non-blocking next, because Write relies on EAGAIN to turn to the output when the input
  // pipe is full.
  in_ = in[1];
  (void)::fcntl(in_, F_SETFL, O_NONBLOCK);
  outFd_ = out[0];
  // Still -1 with kInherit, so the stream counts as ended from the start.
  errFd_ = err[0];
  if (pid_ > 0) return true;
  CloseAll();
  return false;
}

void ChildProcess::Write(std::string_view text) {
  // The program's output is read meanwhile: a program that answers while it reads would otherwise
  // block on a full output pipe while this side blocks on a full input pipe.
  while (in_ >= 0 && !text.empty()) {
    const ssize_t n = ::write(in_, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return;
    pollfd writable{in_, POLLOUT, 0};
    (void)::poll(&writable, 1, 0);
    // The poll above does not wait; when there is no room yet, Pump waits up to 20 ms for output
    // instead, which also keeps this loop from spinning.
    if ((writable.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) Pump(20);
  }
}

void ChildProcess::CloseInput() {
  Close(in_);
}

void ChildProcess::Pump(int timeoutMs) {
  // poll ignores negative descriptors, so once both streams ended this is just a pause of
  // timeoutMs, which Wait needs while the program still runs.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // A hang-up is read as well: the pipe may still hold data, and only a read of 0 bytes shows
    // its end.
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      Close(i == 0 ? outFd_ : errFd_);
    }
  }
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(out_, text, timeout);
}

bool ChildProcess::WaitForErrors(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(err_, text, timeout);
}

bool ChildProcess::WaitFor(const std::string& stream, std::string_view text,
                           std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Searches all output since Start, so text that came earlier or was taken by ReadLine counts
  // too.
  while (stream.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || (outFd_ < 0 && errFd_ < 0)) return false;
    Pump(20);
  }
  return true;
}

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // out_ stays whole and only lineStart_ moves: with "a\r\nb" the line is "a" and lineStart_
    // becomes 3. The "b" is not returned until its line end arrives.
    if (const size_t nl = out_.find('\n', lineStart_); nl != std::string::npos) {
      line = out_.substr(lineStart_, nl - lineStart_);
      lineStart_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (outFd_ < 0 || std::chrono::steady_clock::now() >= end) return false;
    Pump(20);
  }
}

void ChildProcess::Reap(int options) {
  if (pid_ <= 0 || status_ != -1) return;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
  }
  // With WNOHANG a running program gives 0 and leaves status_ at -1. An exit code is kept as it
  // is; death by SIGKILL gives 128 + 9 = 137.
  if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (done < 0) status_ = 128 + SIGKILL;  // not ours to reap any more
}

// After the exit both pipes are read to their end, so Output and Errors are whole when a status is
// returned. On time-out the program is left running.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && status_ == -1) {
    Reap(WNOHANG);
    if (status_ != -1) break;
    if (std::chrono::steady_clock::now() >= end) return -1;
    Pump(20);
  }
  while (outFd_ >= 0 || errFd_ >= 0) Pump(100);
  return status_;
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0 && status_ == -1) ::kill(pid_, signal);
}

void ChildProcess::Stop() {
  Kill(SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (pid_ > 0 && status_ == -1 && std::chrono::steady_clock::now() < end) {
    Reap(WNOHANG);
    if (status_ == -1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Kill(SIGKILL);
  Reap(0);
  CloseAll();
  pid_ = -1;
}

void ChildProcess::CloseAll() {
  Close(in_);
  Close(outFd_);
  Close(errFd_);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      std::string_view input) {
  ChildProcess child(argv);
  ProgramRun run;
  if (!child.Started()) return run;
  child.Write(input);
  // A program that reads its input to the end would otherwise wait for more.
  child.CloseInput();
  // After a time-out the status is -1, and the child's destructor kills the program on return.
  run.status = child.Wait(timeout);
  run.out = child.Output();
  run.err = child.Errors();
  return run;
}

bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the name in parentheses, which may itself hold ")" or spaces, hence the last
  // one: in "12 (a) b) Z 1" it is at 8 and the state at 10.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace kest::test

/*
 * Runs programs with fork and execve and follows them to their end. The launch plan is complete
 * before the fork, because the child of a multi-threaded process must not allocate. A
 * close-on-exec pipe carries the errno of a failed exec back to the parent; if it closes empty,
 * the program has started. Start keeps the pid and a pidfd for Wait and KillGroupAndReap, while
 * StartDetached forks twice and reaps only the short-lived process in between.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

// Searched when PATH is unset or empty.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Moves a descriptor above standard input, output and error, so the child's dup2 calls never
// land on it.
UniqueFd AboveStdio(int fd) {
  // With /dev/null on descriptor 0, the child's dup2(0, 0) would do nothing and leave
  // close-on-exec set, so the program would start without standard input. Hence 0 to 2 are moved
  // to 3 or above.
  if (fd < 0 || fd > STDERR_FILENO) return UniqueFd(fd);
  UniqueFd moved(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  ::close(fd);
  return moved;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: a name with a "/" as it is, else the first executable file of that name
// in PATH. 0 or ENOENT.
int ResolveProgram(const std::string& name, std::string& path) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    path = name;
    return 0;
  }
  const char* env = std::getenv("PATH");
  const std::string dirs = (env && *env) ? env : kDefaultPath;
  size_t start = 0;
  // The bound is inclusive so that an empty last entry counts: for "/bin:" the second round starts
  // at 5, the size, and searches the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) {
      path = std::move(candidate);
      return 0;
    }
    start = end + 1;
  }
  return ENOENT;
}

// Everything the child needs, prepared before fork so the child only makes system calls.
struct LaunchPlan {
  std::string path;
  // Points into the caller's argument strings, which must stay unchanged until Launch returns;
  // execve needs the closing nullptr.
  std::vector<char*> argv;
  UniqueFd devNull;
  // Standard output and error of a daemon; /dev/null when not valid.
  UniqueFd output;
};

int PreparePlan(const std::vector<std::string>& args, LaunchPlan& plan) {
  if (args.empty()) return ENOENT;
  if (int err = ResolveProgram(args.front(), plan.path); err != 0) return err;
  plan.devNull = AboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!plan.devNull.valid()) return errno;
  plan.argv.reserve(args.size() + 1);
  for (const std::string& arg : args) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  return 0;
}

void ReportChildError(int errorFd, int err) {
  [[maybe_unused]] ssize_t n = ::write(errorFd, &err, sizeof err);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void ExecChild(const LaunchPlan& plan, int errorFd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals would stay ignored across execve, so each goes back to its default. The calls
  // for SIGKILL and SIGSTOP fail without effect.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  ::dup2(plan.devNull.get(), STDIN_FILENO);
  const int out = plan.output.valid() ? plan.output.get() : plan.devNull.get();
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.path.c_str(), plan.argv.data(), environ);
  // Reached only when execve fails, since on success it does not return.
  ReportChildError(errorFd, errno);
  ::_exit(127);
}

// Reads the child's report: 0 when the pipe closed without one (the program started).
int ReadChildError(int readFd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(readFd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int ReapBlocking(pid_t pid, int* status) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Forks; the child (or, detached, a grandchild) runs the plan. Returns the child's pid or -1
// with `err` set; `err` also receives a failed exec's errno.
pid_t Launch(const LaunchPlan& plan, bool detached, int& err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  UniqueFd readEnd = AboveStdio(fds[0]);
  UniqueFd writeEnd = AboveStdio(fds[1]);
  if (!readEnd.valid() || !writeEnd.valid()) {
    err = EMFILE;
    return -1;
  }
  const pid_t pid = ::fork();
  // Parent and child both call setpgid, so the group exists whichever of them runs first.
  if (pid == 0) {
    ::setpgid(0, 0);
    if (detached) {
      const pid_t grandchild = ::fork();
      if (grandchild < 0) ReportChildError(writeEnd.get(), errno);
      // The process in between exits at once, so the grandchild is adopted by init or a subreaper
      // and leaves this process nothing to reap.
      if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
      // setsid fails for a group leader; the grandchild is none, as the group was made by the
      // process in between.
      if (plan.output.valid()) ::setsid();
    }
    ExecChild(plan, writeEnd.get());
  }
  if (pid < 0) {
    err = errno;
    return -1;
  }
  ::setpgid(pid, pid);
  // The parent's own write end must be closed first, or the read would never see the end of the
  // pipe.
  writeEnd.Reset();
  err = ReadChildError(readEnd.get());
  return pid;
}

int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// The source is left with pid -1, so its destructor does not kill the process that has moved.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidFd_(std::move(other.pidFd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    KillGroupAndReap();
    pid_ = std::exchange(other.pid_, -1);
    pidFd_ = std::move(other.pidFd_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { KillGroupAndReap(); }

int ChildProcess::Start(const std::vector<std::string>& argv) {
  KillGroupAndReap();
  LaunchPlan plan;
  if (int err = PreparePlan(argv, plan); err != 0) return err;
  int err = 0;
  const pid_t pid = Launch(plan, false, err);
  if (pid < 0) return err;
  if (err != 0) {
    // The child whose exec failed still has to be reaped, or it would stay a zombie.
    ReapBlocking(pid, nullptr);
    return err;
  }
  pid_ = pid;
  pidFd_ = UniqueFd(OpenPidFd(pid));
  return 0;
}

int ChildProcess::StartDetached(const std::vector<std::string>& argv,
                                const std::filesystem::path& output) {
  LaunchPlan plan;
  if (int err = PreparePlan(argv, plan); err != 0) return err;
  if (!output.empty()) {
    plan.output =
        AboveStdio(::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!plan.output.valid()) return errno;
  }
  int err = 0;
  const pid_t pid = Launch(plan, true, err);
  if (pid < 0) return err;
  ReapBlocking(pid, nullptr);  // the intermediate process, which ends at once
  return err;
}

ChildProcess::WaitResult ChildProcess::Wait(int timeoutMs, int& exitCode) {
  if (pid_ <= 0) return WaitResult::kFailed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int status = 0;
    // Asking before any waiting makes a timeout of 0 a plain check and finds a program that has
    // already ended.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode = ExitCodeOf(status);
      Reset();
      return WaitResult::kExited;
    }
    if (r < 0 && errno != EINTR) return WaitResult::kFailed;
    int waitMs = -1;
    if (timeoutMs >= 0) {
      // Counted in whole milliseconds, so less than 1 ms left is a timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WaitResult::kTimedOut;
      waitMs = static_cast<int>(left.count());
    }
    // A pidfd becomes readable when the process ends, so poll wakes at once. Without one, sleeps
    // of at most 10 ms alternate with waitpid.
    if (pidFd_.valid()) {
      pollfd p{pidFd_.get(), POLLIN, 0};
      ::poll(&p, 1, waitMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs < 0 || waitMs > 10 ? 10 : waitMs));
    }
  }
}

void ChildProcess::KillGroupAndReap() {
  // The pid cannot be reused before it is reaped, so the signals below still meet the right
  // process. Reset must follow the reaping, since the number may then belong to another.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  ReapBlocking(pid_, nullptr);
  Reset();
}

void ChildProcess::Reset() {
  pid_ = -1;
  pidFd_.Reset();
}

}  // namespace platform

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace kest::test {

// A system call of a watched thread, stopped before it runs.
struct SeamCall {
  std::string call;  // "renameat2", "mkdirat", "mknodat", "unlinkat", "openat2", "statx", ...
  // The absolute paths its path arguments name, in argument order: a relative name joined to the
  // path /proc gives for its folder descriptor or the thread's working folder, an absolute one as
  // given; the final name is neither resolved nor followed. An empty name (AT_EMPTY_PATH) names
  // the folder descriptor's own path. A symbolic link's target is not among them.
  std::vector<std::string> paths;
  // renameat2's, linkat's and unlinkat's flags, an open's open flags, mkdir's and mknod's mode,
  // the stat calls' flags; 0 for the others.
  uint64_t flags = 0;
  pid_t process = 0;  // the caller's thread group (process) id
};

// A call as a line: its name, paths and flags (octal), for a test's messages.
[[nodiscard]] std::string ToText(const SeamCall& call);
// True for a rename that gives an entry the name `path` and may replace what holds it: the rename
// onto a name's claim, not the try with RENAME_NOREPLACE that a mount without the flag refuses.
[[nodiscard]] bool RenamesOver(const SeamCall& call, const std::string& path);

// What the seam does with a call: runs it (0), fails it with that errno without running it, or
// holds it (kSeamHold).
using SeamHook = std::function<int(const SeamCall&)>;
// A hook's answer that keeps the call stopped, while the seam serves the calls of others, until
// CallSeam::Release lets it run.
inline constexpr int kSeamHold = -1;

// Stops the system calls of chosen threads or programs that can change a name, before they run,
// and hands each to a hook (seccomp user notification): a test can race another change against
// the call, fail it, or kill the caller's process (kill(call.process, SIGKILL), then return 0:
// the call does not run, and calls of a killed process never reach the hook).
//
// Stopped: rename, renameat, renameat2, link, linkat, unlink, unlinkat, rmdir, mkdir, mkdirat,
// mknod, mknodat, symlink, symlinkat, creat, and open, openat, openat2 with O_CREAT; with `stats`
// also statx, newfstatat, stat and lstat (glibc's fstat is newfstatat of an empty name).
// A call refused by RefuseCalls never reaches the hook.
//
// The hook runs on the seam's own thread, which no filter watches: it may run programs
// (RunProgram) and change files itself, but must not wait for a watched thread to make a call
// that stops, since that call waits for the hook. Calls wait while the hook runs. A call the hook
// holds waits, while the seam serves the others, until another thread releases it.
// Destroy the seam after the programs it watches ended: a watched call made once it is gone fails
// with ENOSYS.
class CallSeam {
public:
  explicit CallSeam(SeamHook hook, bool stats = false);
  ~CallSeam();  // stops serving and joins its thread
  CallSeam(const CallSeam&) = delete;
  CallSeam& operator=(const CallSeam&) = delete;

  // Why no seam works here (no seccomp listener, or no SECCOMP_USER_NOTIF_FLAG_CONTINUE); empty
  // when one does.
  [[nodiscard]] static std::string Unavailable();

  // Runs `body` on a new thread that first installs the filter: that thread and every thread it
  // starts (a server's listeners and sessions) stop at the watched calls; the test's other threads
  // and the seam's do not. The thread is joined before this returns; threads the body starts must
  // be joined by it. False when the filter could not be installed (the body did not run).
  [[nodiscard]] bool RunFiltered(const std::function<void()>& body);

  // The command line that runs `argv` as a child under the filter through kest_seam_exec, which
  // keeps its pid for the program: with `refusedRenameFlags` and `refusedLinks` also refused as
  // RefuseCalls refuses them. The seam's socket is inherited by the children started from then on
  // while the seam lives; the program run does not keep it.
  [[nodiscard]] std::vector<std::string> Wrap(const std::vector<std::string>& argv,
                                              unsigned refusedRenameFlags = 0,
                                              bool refusedLinks = false);

  // Lets the calls held (kSeamHold) run, as an answer of 0 would have; one whose process was
  // killed meanwhile fails with EINTR.
  void Release();

private:
  // A call held: its notice's listener (a descriptor of its own), id and caller.
  struct HeldCall {
    platform::UniqueFd listener;
    uint64_t id = 0;
    pid_t task = 0;
  };

  void Serve();
  void Answer(int listener);

  SeamHook hook_;
  bool stats_ = false;
  platform::UniqueFd intake_;    // receives the listeners of filters
  platform::UniqueFd handOver_;  // where filtered threads and the shim send them
  platform::UniqueFd wake_;      // an eventfd: written when the seam ends
  std::thread thread_;
  std::mutex heldLock_;
  std::vector<HeldCall> held_;  // guarded by heldLock_
};

// The command line that runs `argv` through kest_seam_exec under RefuseCalls only (a restart of a
// server that must meet the same file system, without a seam).
[[nodiscard]] std::vector<std::string> UnderRefusedCalls(const std::vector<std::string>& argv,
                                                         unsigned refusedRenameFlags,
                                                         bool refusedLinks = false);

}  // namespace kest::test

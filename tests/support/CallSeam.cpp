#include "tests/support/CallSeam.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/SeamFilter.h"
#include "tests/support/TempHome.h"

namespace kest::test {

namespace {

constexpr const char* kShim = "kest_seam_exec";

std::string TaskFile(pid_t task, const std::string& name) {
  return "/proc/" + std::to_string(task) + "/" + name;
}

// Up to PATH_MAX bytes of the NUL-ended text at `address` in a task's memory, read a page at a
// time so an unmapped page after its end does not fail the read; empty for a null pointer or
// memory that cannot be read.
std::string ReadName(int memory, uint64_t address) {
  std::string name;
  if (address == 0) return name;
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  char chunk[PATH_MAX];
  while (name.size() < PATH_MAX) {
    const size_t wanted = std::min<uint64_t>(page - address % page, PATH_MAX - name.size());
    const ssize_t got = ::pread(memory, chunk, wanted, static_cast<off_t>(address));
    if (got <= 0) break;
    const auto* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
    if (end != nullptr) return name.append(chunk, static_cast<size_t>(end - chunk));
    name.append(chunk, static_cast<size_t>(got));
    address += static_cast<uint64_t>(got);
  }
  return name;
}

// The flags of the struct open_how at `address`; 0 when it cannot be read.
uint64_t ReadOpenFlags(int memory, uint64_t address, uint64_t size) {
  open_how how{};
  if (size < sizeof how.flags) return 0;
  if (::pread(memory, &how.flags, sizeof how.flags, static_cast<off_t>(address)) !=
      static_cast<ssize_t>(sizeof how.flags)) {
    return 0;
  }
  return how.flags;
}

std::string ReadLink(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// `name` as an absolute path: joined to the path of the task's folder descriptor `folder` or,
// for AT_FDCWD, of its working folder. A name whose folder has no path stays as it is.
std::string Resolve(pid_t task, int folder, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  std::string base = ReadLink(
      TaskFile(task, folder == AT_FDCWD ? std::string("cwd") : "fd/" + std::to_string(folder)));
  if (base.empty() || name.empty()) return base.empty() ? name : base;
  if (base.back() != '/') base += '/';
  return base + name;
}

pid_t ThreadGroup(pid_t task) {
  std::ifstream status(TaskFile(task, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

// The task is gone or has SIGKILL pending (for itself or its process).
bool Killed(pid_t task) {
  constexpr unsigned long kKill = 1UL << (SIGKILL - 1);
  std::ifstream status(TaskFile(task, "status"));
  if (!status) return true;
  for (std::string line; std::getline(status, line);) {
    const bool pending = line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0;
    if (pending && (std::stoul(line.substr(7), nullptr, 16) & kKill) != 0) return true;
  }
  return false;
}

// The flags a call shows, read from its arguments or memory.
uint64_t CallFlags(const WatchedCall& watched, const seccomp_data& data, int memory) {
  switch (watched.kind) {
    case CallKind::kOpenHow:
      return ReadOpenFlags(memory, data.args[2], data.args[3]);
    case CallKind::kCreat:
      return O_CREAT | O_WRONLY | O_TRUNC;
    case CallKind::kChange:
    case CallKind::kOpen:
    case CallKind::kStat:
      return watched.flags < 0 ? 0 : static_cast<uint32_t>(data.args[watched.flags]);
  }
  return 0;
}

// The call a notice stops, as the hook sees it; none for an open that creates nothing, which
// runs at once.
std::optional<SeamCall> Decode(const seccomp_notif& notice) {
  const WatchedCall* watched = FindWatchedCall(notice.data.nr);
  if (watched == nullptr) return std::nullopt;
  const platform::UniqueFd memory(
      ::open(TaskFile(static_cast<pid_t>(notice.pid), "mem").c_str(), O_RDONLY | O_CLOEXEC));
  SeamCall call;
  call.call = watched->name;
  call.flags = CallFlags(*watched, notice.data, memory.get());
  const bool opens = watched->kind == CallKind::kOpen || watched->kind == CallKind::kOpenHow;
  if (opens && (call.flags & O_CREAT) == 0) return std::nullopt;
  const auto task = static_cast<pid_t>(notice.pid);
  for (const NameArgument& argument : watched->names) {
    if (argument.name < 0) continue;
    const int folder =
        argument.folder < 0 ? AT_FDCWD : static_cast<int>(notice.data.args[argument.folder]);
    call.paths.push_back(
        Resolve(task, folder, ReadName(memory.get(), notice.data.args[argument.name])));
  }
  call.process = ThreadGroup(task);
  return call;
}

// Answers a notice: its call runs (0) or fails with that errno. ENOENT when the caller is gone.
void Respond(int listener, uint64_t id, int error) {
  seccomp_notif_resp response{};
  response.id = id;
  if (error == 0) response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  response.error = -error;
  (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// Takes a listener sent over the seam's socket; invalid when none came.
platform::UniqueFd ReceiveListener(int socket) {
  char byte = 0;
  iovec data = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT) != 1) return {};
  const cmsghdr* rights = CMSG_FIRSTHDR(&message);
  if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS ||
      rights->cmsg_len != CMSG_LEN(sizeof(int))) {
    return {};
  }
  int listener = -1;
  std::memcpy(&listener, CMSG_DATA(rights), sizeof listener);
  return platform::UniqueFd(listener);
}

// Whether a new filter's listener works and takes SECCOMP_USER_NOTIF_FLAG_CONTINUE; run on a
// thread of its own, which the filter then watches until it ends.
std::string ProbeListener() {
  const platform::UniqueFd listener = InstallSeamFilter(false);
  if (!listener.valid()) {
    if (errno == EBUSY) return "a seccomp filter with a listener watches this thread already";
    return std::string("no seccomp listener: ") + std::strerror(errno);
  }
  // A response to no notice: ENOENT when the flag is known, EINVAL when not.
  seccomp_notif_resp response{};
  response.id = ~0ULL;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  if (::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno == EINVAL)
    return "the kernel lacks SECCOMP_USER_NOTIF_FLAG_CONTINUE";
  return {};
}

// kest_seam_exec, in KEST_TEST_BIN or else beside the test program: both are built into one folder.
std::string ShimPath() {
  std::filesystem::path folder = BinFolder();
  std::error_code ec;
  if (folder.empty()) folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  return (folder / kShim).string();
}

std::vector<std::string> ShimLine(std::vector<std::string> line,
                                  const std::vector<std::string>& argv) {
  line.insert(line.begin(), ShimPath());
  line.push_back("--");
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

std::vector<std::string> RefusalOptions(unsigned refusedRenameFlags, bool refusedLinks) {
  std::vector<std::string> options;
  if (refusedRenameFlags != 0)
    options.insert(options.end(), {"--refuse-rename", std::to_string(refusedRenameFlags)});
  if (refusedLinks) options.push_back("--refuse-links");
  return options;
}

}  // namespace

CallSeam::CallSeam(SeamHook hook, bool stats) : hook_(std::move(hook)), stats_(stats) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
    intake_.Reset(ends[0]);
    handOver_.Reset(ends[1]);
  }
  wake_.Reset(::eventfd(0, EFD_CLOEXEC));
  thread_ = std::thread([this] { Serve(); });
}

CallSeam::~CallSeam() {
  Release();
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

std::string CallSeam::Unavailable() {
  std::string reason;
  std::thread probe([&reason] { reason = ProbeListener(); });
  probe.join();
  return reason;
}

bool CallSeam::RunFiltered(const std::function<void()>& body) {
  bool filtered = false;
  std::thread runner([&] {
    platform::UniqueFd listener = InstallSeamFilter(stats_);
    if (!listener.valid() || !SendListener(handOver_.get(), listener.get())) return;
    listener.Reset();
    filtered = true;
    body();
  });
  runner.join();
  return filtered;
}

std::vector<std::string> CallSeam::Wrap(const std::vector<std::string>& argv,
                                        unsigned refusedRenameFlags, bool refusedLinks) {
  // The shim sends its listener on the end it inherits.
  (void)::fcntl(handOver_.get(), F_SETFD, 0);
  std::vector<std::string> options = {"--seam", std::to_string(handOver_.get())};
  if (stats_) options.push_back("--stats");
  const std::vector<std::string> refusals = RefusalOptions(refusedRenameFlags, refusedLinks);
  options.insert(options.end(), refusals.begin(), refusals.end());
  return ShimLine(std::move(options), argv);
}

void CallSeam::Serve() {
  std::vector<platform::UniqueFd> listeners;
  for (;;) {
    std::vector<pollfd> polled = {{wake_.get(), POLLIN, 0}, {intake_.get(), POLLIN, 0}};
    for (const platform::UniqueFd& listener : listeners)
      polled.push_back({listener.get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents != 0) return;
    if ((polled[1].revents & POLLIN) != 0) {
      if (platform::UniqueFd listener = ReceiveListener(intake_.get()); listener.valid())
        listeners.push_back(std::move(listener));
    }
    // From the back, so dropping one keeps the indices of those before it.
    for (size_t i = polled.size() - 2; i-- > 0;) {
      const short events = polled[i + 2].revents;
      if ((events & POLLIN) != 0) {
        Answer(listeners[i].get());
        continue;
      }
      // Every task the filter watched is gone.
      if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void CallSeam::Answer(int listener) {
  seccomp_notif notice{};
  // ENOENT: the caller was gone before its call was taken.
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0) return;
  const std::optional<SeamCall> call = Decode(notice);
  if (!call) return Respond(listener, notice.id, 0);
  // What was read belongs to the caller only while its notice is still valid.
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &notice.id) != 0) return;
  // A caller killed, before the hook or by it, must not run its call: woken by SIGKILL, it may
  // still take an answer given meanwhile and run the call before it dies.
  const auto task = static_cast<pid_t>(notice.pid);
  if (Killed(task)) return Respond(listener, notice.id, EINTR);
  const int error = hook_(*call);
  if (error == kSeamHold) {
    std::scoped_lock guard(heldLock_);
    held_.push_back({platform::UniqueFd(::fcntl(listener, F_DUPFD_CLOEXEC, 0)), notice.id, task});
    return;
  }
  Respond(listener, notice.id, error == 0 && Killed(task) ? EINTR : error);
}

void CallSeam::Release() {
  std::vector<HeldCall> held;
  {
    std::scoped_lock guard(heldLock_);
    held.swap(held_);
  }
  for (const HeldCall& call : held)
    Respond(call.listener.get(), call.id, Killed(call.task) ? EINTR : 0);
}

std::vector<std::string> UnderRefusedCalls(const std::vector<std::string>& argv,
                                           unsigned refusedRenameFlags, bool refusedLinks) {
  return ShimLine(RefusalOptions(refusedRenameFlags, refusedLinks), argv);
}

bool RenamesOver(const SeamCall& call, const std::string& path) {
  return call.call.starts_with("rename") && call.paths.size() == 2 && call.paths[1] == path &&
         (call.flags & RENAME_NOREPLACE) == 0;
}

std::string ToText(const SeamCall& call) {
  std::ostringstream line;
  line << call.call;
  for (const std::string& path : call.paths) line << ' ' << path;
  line << " 0" << std::oct << call.flags;
  return line.str();
}

}  // namespace kest::test

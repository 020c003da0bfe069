/*
 * Turns one table of system calls into a seccomp program that hands the matching calls to a
 * listener, and passes that listener to another process. The table serves both sides: SeamProgram
 * generates the tests from it, and FindWatchedCall maps a stopped call's number back to its entry,
 * so a call added there is both stopped and described. The installed filter allows foreign
 * architectures and calls outside the table.
 */
#include "tests/support/SeamFilter.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kest::test {

namespace {

// Each pair is the folder's argument index, then the name's: kAt23 takes the folder descriptor
// from argument 2 and the name from argument 3, as the second path of renameat does.
constexpr NameArgument kCwd0{-1, 0};
constexpr NameArgument kCwd1{-1, 1};
constexpr NameArgument kAt01{0, 1};
constexpr NameArgument kAt12{1, 2};
constexpr NameArgument kAt23{2, 3};

// The calls that can change a name, then the stat calls; aarch64 lacks the legacy ones.
constexpr WatchedCall kWatched[] = {
#ifdef SYS_rename
    {SYS_rename, "rename", CallKind::kChange, {kCwd0, kCwd1}},
#endif
#ifdef SYS_renameat
    {SYS_renameat, "renameat", CallKind::kChange, {kAt01, kAt23}},
#endif
    {SYS_renameat2, "renameat2", CallKind::kChange, {kAt01, kAt23}, 4},
#ifdef SYS_link
    {SYS_link, "link", CallKind::kChange, {kCwd0, kCwd1}},
#endif
    {SYS_linkat, "linkat", CallKind::kChange, {kAt01, kAt23}, 4},
#ifdef SYS_unlink
    {SYS_unlink, "unlink", CallKind::kChange, {kCwd0}},
#endif
    {SYS_unlinkat, "unlinkat", CallKind::kChange, {kAt01}, 2},
#ifdef SYS_rmdir
    {SYS_rmdir, "rmdir", CallKind::kChange, {kCwd0}},
#endif
#ifdef SYS_mkdir
    {SYS_mkdir, "mkdir", CallKind::kChange, {kCwd0}, 1},
#endif
    {SYS_mkdirat, "mkdirat", CallKind::kChange, {kAt01}, 2},
#ifdef SYS_mknod
    {SYS_mknod, "mknod", CallKind::kChange, {kCwd0}, 1},
#endif
    {SYS_mknodat, "mknodat", CallKind::kChange, {kAt01}, 2},
#ifdef SYS_symlink
    // A symbolic link's target is text it holds, not a name it changes.
    {SYS_symlink, "symlink", CallKind::kChange, {kCwd1}},
#endif
    {SYS_symlinkat, "symlinkat", CallKind::kChange, {kAt12}},
#ifdef SYS_creat
    {SYS_creat, "creat", CallKind::kCreat, {kCwd0}},
#endif
#ifdef SYS_open
    {SYS_open, "open", CallKind::kOpen, {kCwd0}, 1},
#endif
    {SYS_openat, "openat", CallKind::kOpen, {kAt01}, 2},
    {SYS_openat2, "openat2", CallKind::kOpenHow, {kAt01}},
    {SYS_statx, "statx", CallKind::kStat, {kAt01}, 2},
#ifdef SYS_newfstatat
    {SYS_newfstatat, "newfstatat", CallKind::kStat, {kAt01}, 3},
#endif
#ifdef SYS_stat
    {SYS_stat, "stat", CallKind::kStat, {kCwd0}},
#endif
#ifdef SYS_lstat
    {SYS_lstat, "lstat", CallKind::kStat, {kCwd0}},
#endif
};

// The low half of a call's argument (little-endian).
constexpr unsigned ArgumentOffset(int index) {
  // BPF loads 32 bits at a time while each argument takes 8 bytes. The arguments start at byte 16,
  // so index 2 gives 16 + 2 * 8 = 32.
  return static_cast<unsigned>(offsetof(seccomp_data, args) + index * sizeof(__u64));
}

// Appends the test of one call: stop it, or for an open, stop it only with O_CREAT. The call's
// number is in the accumulator before and, when it is not this call, after.
void AppendCall(std::vector<sock_filter>& program, const WatchedCall& call) {
  constexpr unsigned kStop = SECCOMP_RET_USER_NOTIF;
  const auto number = static_cast<unsigned>(call.number);
  // openat2 lands here too and stops whatever its flags: they lie in the caller's memory, which a
  // seccomp program cannot read.
  if (call.kind != CallKind::kOpen) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kStop));
    return;
  }
  // The 4 skips the rest of this block, so another call's number stays loaded for the next test.
  // Past this jump the flags replace the number, so both ways must end in a return; changing the
  // block's length means changing the 4.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(call.flags)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, kStop));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

std::vector<sock_filter> SeamProgram(bool stats) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Without `stats` the stat calls get no test at all and fall through to the final allow.
  for (const WatchedCall& call : kWatched) {
    if (call.kind != CallKind::kStat || stats) AppendCall(program, call);
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

int InstallWithListener(const sock_fprog& filter, unsigned flags) {
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                    flags | SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

}  // namespace

// The result points into the static table, so it stays valid and is not the caller's to free.
const WatchedCall* FindWatchedCall(long number) {
  for (const WatchedCall& call : kWatched) {
    if (call.number == number) return &call;
  }
  return nullptr;
}

platform::UniqueFd InstallSeamFilter(bool stats) {
  // `filter` only points into this vector, which must stay alive and unchanged until the last
  // install attempt below.
  std::vector<sock_filter> program = SeamProgram(stats);
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return {};
#ifdef SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV
  // Once the seam holds a call, only a fatal signal ends its wait: another signal would restart
  // the call and stop it a second time.
  const int listener = InstallWithListener(filter, SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV);
  // EINVAL is taken to mean that the running kernel lacks the flag, and the install is tried again
  // without it. Other errors are returned at once, with errno left for the caller.
  if (listener >= 0 || errno != EINVAL) return platform::UniqueFd(listener);
#endif
  return platform::UniqueFd(InstallWithListener(filter, 0));
}

bool SendListener(int socket, int listener) {
  // A stream socket carries a descriptor only along with at least one byte of ordinary data.
  char byte = 0;
  iovec data = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN counts the header and the descriptor without trailing padding; CMSG_SPACE, which
  // sizes the buffer, includes it. The receiver gets its own duplicate, so the caller still owns
  // `listener`.
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &listener, sizeof(int));
  ssize_t sent = 0;
  // MSG_NOSIGNAL makes a closed peer an EPIPE error, and so a false result, instead of a SIGPIPE
  // that would end the process.
  while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == 1;
}

}  // namespace kest::test

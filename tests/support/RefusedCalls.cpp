/*
 * Builds a small seccomp program from the requested refusals and loads it into the kernel. The
 * program checks the architecture first, then the call's number, and for renameat2 its flags;
 * whatever matches no refusal is allowed.
 */
#include "RefusedCalls.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "tests/support/SeamFilter.h"

namespace kest::test {

namespace {

// The low half of a call's argument (little-endian).
constexpr unsigned ArgumentOffset(int index) {
  return static_cast<unsigned>(offsetof(seccomp_data, args) + index * sizeof(__u64));
}

}  // namespace

bool RefuseCalls(const RefusedCalls& refused) {
  constexpr unsigned kAllow = SECCOMP_RET_ALLOW;
  const unsigned linkAnswer = refused.links ? SECCOMP_RET_ERRNO | EPERM : kAllow;
  // In a jump, the last two numbers are the instructions to skip on a match and on a mismatch.
  // With renameFlags 0 the JSET test matches nothing, so renameat2 passes.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, linkAnswer),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(4)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, refused.renameFlags, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
  };
  const sock_fprog filter = {static_cast<unsigned short>(std::size(program)), program};
  // Without privileges the kernel accepts a filter only after no_new_privs is set. With TSYNC a
  // thread that cannot be synchronized gives a positive result, hence the comparison with 0.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

}  // namespace kest::test

#pragma once

#include <linux/audit.h>

#include <cstdint>

#include "platform/UniqueFd.h"

namespace kest::test {

// The architecture the filters of the tests check before they read a call's number.
inline constexpr unsigned kSeccompArchitecture =
#if defined(__x86_64__)
    AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    AUDIT_ARCH_AARCH64;
#else
#error "the tests' seccomp filters know no architecture for this target"
#endif

// How a watched call carries what it does.
enum class CallKind {
  kChange,   // changes a name
  kOpen,     // an open: stops only with O_CREAT in its flags argument
  kOpenHow,  // openat2: its struct open_how, in the caller's memory, holds the flags
  kCreat,    // creat: always O_CREAT | O_WRONLY | O_TRUNC
  kStat,     // stops only where stat calls are watched
};

// A path argument: the index of its folder descriptor's argument (-1: the working folder) and of
// its name's (-1: none).
struct NameArgument {
  int folder = -1;
  int name = -1;
};

// A system call the seam stops, with where its arguments are.
struct WatchedCall {
  long number = -1;
  const char* name = "";
  CallKind kind = CallKind::kChange;
  NameArgument names[2] = {};
  int flags = -1;  // the argument with its flags or mode; -1: none
};

// The watched call with that number; null for any other.
[[nodiscard]] const WatchedCall* FindWatchedCall(long number);

// Installs on the calling thread, and on the threads and children it starts later, a seccomp
// filter under which the watched calls (with `stats`, the stat calls too) wait for an answer from
// the returned listener. Invalid when it cannot be installed (errno says why).
[[nodiscard]] platform::UniqueFd InstallSeamFilter(bool stats);

// Sends a listener's descriptor over a Unix socket; false when it could not be sent.
[[nodiscard]] bool SendListener(int socket, int listener);

}  // namespace kest::test

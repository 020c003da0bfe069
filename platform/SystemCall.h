#pragma once

#include <cerrno>
#include <string_view>

namespace platform {

// Keeps `call` and `error` as this thread's last failed call (LastFailedCall): returns `error`.
int NoteFailedCall(std::string_view call, int error);

// Runs `call`, which returns -1 with errno, until it is not cut short by a signal: 0, or the errno,
// kept as the failure of the system call `name`.
template <typename Call>
int RetryCall(std::string_view name, Call call) {
  for (;;) {
    if (call() == 0) return 0;
    if (errno != EINTR) return NoteFailedCall(name, errno);
  }
}

}  // namespace platform

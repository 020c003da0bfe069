#pragma once

namespace kest::test {

// What this process's file system calls are to meet, as on a file system that lacks them.
struct RefusedCalls {
  unsigned renameFlags = 0;  // renameat2 with any of these flags answers EINVAL
  bool links = false;        // linkat answers EPERM
};

// Installs a seccomp filter on every thread of the process, and on the threads and children it
// starts later, that refuses those calls as such a file system does; it lasts as long as the
// process (CTest runs each test in a process of its own). False when it cannot be installed.
[[nodiscard]] bool RefuseCalls(const RefusedCalls& refused);

}  // namespace kest::test

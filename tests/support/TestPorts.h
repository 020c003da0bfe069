#pragma once

#include <string>

namespace kest::test {

// The folder of this user's port locks, /tmp/kest-test-ports-UID (the effective user's id): each
// user has its own, as a lock file another user made may not be opened. tests/support/
// test-ports.sh and test_ports.py use the same folder.
[[nodiscard]] std::string TestPortLockFolder();

// A TCP port for a server a test starts, which binds it later. A port the kernel hands out for
// port 0 may be handed out again before that (to a passive FTP listener or a client of another
// test, say), so these lie below the kernel's ephemeral range, where it hands out none, and each
// is held for this process by a lock file in `lockFolder` that every test process of the user
// honours. Nothing listens on it, on any address, when it is handed out. Throws
// std::runtime_error when none is free, or when the folder is a symbolic link or not the user's
// own; the lock files are opened without following symbolic links.
[[nodiscard]] int ReservedPort(const std::string& lockFolder = TestPortLockFolder());

}  // namespace kest::test

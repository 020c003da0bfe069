#pragma once

namespace kest::test {

// A TCP port for a server a test starts, which binds it later. A port the kernel hands out for
// port 0 may be handed out again before that (to a passive FTP listener or a client of another
// test, say), so these lie below the kernel's ephemeral range, where it hands out none, and each
// is held for this process by a lock file that every test process honours (tests/support/
// test-ports.sh and test_ports.py take the same locks). Nothing listens on it, on any address,
// when it is handed out. 0 when none could be found.
[[nodiscard]] int ReservedPort();

}  // namespace kest::test

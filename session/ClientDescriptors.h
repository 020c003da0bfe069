#pragma once

#include <cstdint>

namespace session {

// The descriptors an open for a client (a file or folder, a data connection, a forward's
// connection) leaves free: the process's own (the listeners' reserve, OwnFileDescriptors) and half
// as many again for new connections and their logins. A new connection takes one or two (its
// socket, an SSH session's event), its login a few for a moment (the store, a key file, the log),
// so the band lets several clients in and logged in while the sessions hold everything else, and
// the sessions keep the rest of a small limit: 48 of a limit of 128 and above, 24 of 64.
[[nodiscard]] uint64_t ClientReserve(uint64_t limit);

// 0 when a session may open one more descriptor for its client; EMFILE, as if the open had
// failed so, when that would leave ClientReserve or fewer free. `first`, when given, tells whether
// the refusal starts a shortage of the process: the caller logs that one only.
[[nodiscard]] int ClientOpenShortage(bool* first = nullptr);

}  // namespace session

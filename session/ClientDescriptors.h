#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace session {

// The descriptors an open for a client (a file or folder, a data connection, a forward's
// connection) leaves free: the process's own (the listeners' reserve, OwnFileDescriptors) and as
// many again for new connections and their logins. A new connection takes one or two (its socket,
// an SSH session's event), its login a few for a moment (the store, a key file, the log), so the
// band lets a burst of clients in and logged in while the sessions hold everything else: 64 of a
// limit of 128 and above, half of a smaller one.
[[nodiscard]] uint64_t ClientReserve(uint64_t limit);

// A line for the server's log.
using ServerLogLine = std::function<void(const std::string& line)>;

// 0 when a session may open one more descriptor for its client; EMFILE, as if the open had
// failed so, when that would leave ClientReserve or fewer free. `log` receives the line that
// starts a shortage of the process (its first refusal) and the one that ends it.
[[nodiscard]] int ClientOpenShortage(const ServerLogLine& log);

}  // namespace session

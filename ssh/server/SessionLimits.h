#pragma once

#include <chrono>
#include <cstddef>

namespace ssh {

// What one SSH connection may hold at once, so that one client cannot take the descriptors or
// the memory of the whole server. A request beyond a cap is refused with the protocol's failure
// reply and one log line.
inline constexpr size_t kMaxSessionChannels = 10;  // "session" channels (OpenSSH's MaxSessions)
inline constexpr size_t kMaxForwardChannels = 32;  // "direct-tcpip" and "forwarded-tcpip"
inline constexpr size_t kMaxForwardListeners = 4;  // "tcpip-forward" listeners
inline constexpr size_t kMaxOpenFiles = 64;        // SFTP file handles, all channels together
inline constexpr size_t kMaxOpenListings = 64;     // SFTP folder handles, all channels together
// SFTP replies queued for the client, all channels together: beyond it no request is taken.
inline constexpr size_t kMaxQueuedReplyBytes = size_t{4} << 20;

// A connection that has not logged in this long after its accept is closed.
inline constexpr std::chrono::seconds kLoginTimeLimit{120};

// Of a domain's session limit, the share kept for connections that have logged in: a quarter,
// at least one when the limit is two or more. The number of connections not yet logged in may
// reach the rest; 0 (no limit) keeps none.
[[nodiscard]] int PreLoginSessionCap(int maxSessions);
// Of that share, what the connections of one client address may keep while the share is full: a
// quarter, at least two.
[[nodiscard]] int PreLoginAddressCap(int maxSessions);
// While connections not yet logged in take their whole share, a new one from an address below its
// part takes the slot of the one that has waited longest at the address holding the most, once
// that one has waited this long since its accept.
inline constexpr std::chrono::seconds kLoginSlotTakeBackAfter{2};

// The SFTP handles one connection holds, shared by its SFTP channels (all on the connection
// thread). (What they keep open counts in the user's descriptor share through the file area.)
class SessionTally {
public:
  // False (nothing taken) when the connection holds its cap already.
  [[nodiscard]] bool TakeFile();
  void ReleaseFile();
  [[nodiscard]] bool TakeListing();
  void ReleaseListing();

  [[nodiscard]] size_t OpenFiles() const { return files_; }
  [[nodiscard]] size_t OpenListings() const { return listings_; }

private:
  size_t files_ = 0;
  size_t listings_ = 0;
};

}  // namespace ssh

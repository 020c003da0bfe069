#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class CSUser;

namespace session {

// The descriptors the sessions of one user hold open for its clients (files and listings, FTP data
// connections, forwarded connections): one count for every session of the user in the process,
// whatever its protocol.
class DescriptorShare {
public:
  void Hold() { held_.fetch_add(1); }
  // Never below 0.
  void Release();
  [[nodiscard]] uint64_t Held() const { return held_.load(); }

private:
  std::atomic<uint64_t> held_{0};
};

// The share of the user of the record (domain id, user id and name): one while any session of
// the user holds it.
[[nodiscard]] std::shared_ptr<DescriptorShare> JoinDescriptorShare(const CSUser& user);

// One descriptor a session holds for its user while it lives (none without a share).
class HeldDescriptor {
public:
  HeldDescriptor() = default;
  explicit HeldDescriptor(std::shared_ptr<DescriptorShare> share);
  ~HeldDescriptor();
  HeldDescriptor(HeldDescriptor&& other) noexcept = default;
  HeldDescriptor& operator=(HeldDescriptor&& other) noexcept;
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

private:
  std::shared_ptr<DescriptorShare> share_;
};

// While it lives, the client reserve leaves room for the connections a started domain allows:
// its connection limit ("DMC"; 0 or less: the listeners' default), three descriptors each (an SSH
// connection's socket and its two events).
class ConnectionRoom {
public:
  explicit ConnectionRoom(int connectionLimit);
  ~ConnectionRoom();
  ConnectionRoom(const ConnectionRoom&) = delete;
  ConnectionRoom& operator=(const ConnectionRoom&) = delete;

private:
  uint64_t descriptors_;
};

// The descriptors an open for a client (a file or folder listing, a data connection, a forward's
// connection) leaves free: the process's own (the listeners' reserve, OwnFileDescriptors) and room
// for new connections and their logins: for the connections of the started domain that allows the
// most (ConnectionRoom), at least half the process's own, so that clients still connect and log
// in while the sessions hold everything else. At most three eighths of the limit, so the sessions
// keep the rest of a small one: 48 of a limit of 128, 24 of 64, 92 of 256 and above with a domain
// of 20 connections.
[[nodiscard]] uint64_t ClientReserve(uint64_t limit);

// 0 when a session may open one more descriptor for its client; EMFILE, as if the open had
// failed so, when that would leave ClientReserve or fewer free, or when the user of `share`
// holds half of what is free above it already (its own counted as free), so that one user leaves
// as much again to the others. `first`, when given, tells whether the refusal starts a shortage
// of the process: the caller logs that one only.
[[nodiscard]] int ClientOpenShortage(const DescriptorShare* share, bool* first = nullptr);

// The same for an open that lasts a moment (the folder a request works in, a login's own files):
// it follows the rule of the listeners' accepts (net::AcceptShortage), refused only when it would
// leave fewer descriptors free than the process keeps for its own files.
[[nodiscard]] int MomentaryOpenShortage(bool* first = nullptr);

// True while fewer descriptors are free than the process keeps for its own files: a login refused
// then may have been refused for want of one, the server's failure.
[[nodiscard]] bool ProcessShortOfDescriptors();

}  // namespace session

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/UniqueFd.h"

// The messages every instance of the program understands. Each stands for one registered name.
enum class InstanceMessage : uint32_t {
  kShow = 1,             // "KESTFTPSRVR200407132399": the main window restores itself
  kQuit = 2,             // "KESTFTPSRVR200407132499": the instance ends
  kServerRestarted = 3,  // "KESTFTPSRVR201909162599": the service logs a restart
};

// The bus between the running instances of one site: every instance binds one UNIX datagram
// socket "bus-<pid>.sock" in the runtime folder; a broadcast sends to every other socket there.
// A datagram is tagged (a fixed tag, then the message kind), and only datagrams from a process of
// the same user (or root) are taken, judged by the kernel's credentials (SO_PASSCRED).
class InstanceBus {
public:
  static constexpr std::string_view kSocketPrefix = "bus-";
  static constexpr std::string_view kSocketSuffix = ".sock";

  // Removes the sockets of ended processes, then binds this process's socket; Error() tells why
  // when it could not.
  InstanceBus();
  // Removes the socket file.
  ~InstanceBus();
  InstanceBus(const InstanceBus&) = delete;
  InstanceBus& operator=(const InstanceBus&) = delete;

  [[nodiscard]] bool IsOpen() const { return socket_.valid(); }
  // Gives the socket to the site's administrators' group (0660) and takes messages of its
  // members too (their process's group, or their account's). 0 or the errno.
  [[nodiscard]] int ShareWithGroup(gid_t group);
  [[nodiscard]] int Error() const { return error_; }
  // Readable while a message waits; for poll.
  [[nodiscard]] int Fd() const { return socket_.get(); }

  // The next waiting message; nothing when none waits. Datagrams that are not messages, or that
  // come from another user, are dropped.
  [[nodiscard]] std::optional<InstanceMessage> Receive();

  // Sends the message to every other instance of the site; sockets whose process is gone are
  // removed. The number of instances it reached. Needs no bus of its own: a process without one
  // (a command-line run) can broadcast too.
  static int BroadcastFrom(const std::filesystem::path& ownSocket, InstanceMessage message);
  // The socket this process binds, whether or not it has bound it.
  [[nodiscard]] static std::filesystem::path OwnSocketPath();
  int Broadcast(InstanceMessage message) const { return BroadcastFrom(path_, message); }

private:
  platform::UniqueFd socket_;
  std::filesystem::path path_;
  int error_ = 0;
  std::optional<gid_t> adminGroup_;
};

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/SessionActivity.h"

// The two shared-memory regions between the service and the administrator's GUI processes of
// its site: the service writes the activity rows, a GUI leaves one command at a time. Each
// region has a named lock; only the first kBridgeUsedSize bytes of a region are used.
inline constexpr size_t kBridgeRegionSize = 260001;
inline constexpr size_t kBridgeUsedSize = 260000;
inline constexpr std::string_view kActivityRegionName = "KESTFTP";
inline constexpr std::string_view kCommandRegionName = "KESTFTPC";
inline constexpr std::string_view kActivityLockName = "FTPSRVRMUTEX0110";
inline constexpr std::string_view kCommandLockName = "FTPSRVRMUTEX0111";
inline constexpr std::chrono::milliseconds kBridgeLockWait{2000};

// One row of the activity region: six fields joined by ",", each escaped (see EscapeBridgeField),
// ended by a NUL byte. An empty row ends the list.
struct ActivityRecord {
  std::string address;
  std::string domain;  // "name (port)"
  std::string user;
  std::string connected;  // "HH:MM:SS", empty under one second or unknown
  std::string action;
  std::string detail;

  bool operator==(const ActivityRecord&) const = default;
};

// The row of a session of the domain's server listening on `port`, at `now` (seconds since 1970).
[[nodiscard]] ActivityRecord MakeActivityRecord(const session::SessionActivity& session,
                                                std::string_view domainName, unsigned port,
                                                int64_t now);

// "%", "," and bytes below 0x20 or 0x7F become "%XX"; DecodeBridgeField undoes it, nothing for
// a malformed escape.
[[nodiscard]] std::string EscapeBridgeField(std::string_view text);
[[nodiscard]] std::optional<std::string> DecodeBridgeField(std::string_view text);

[[nodiscard]] std::string EncodeActivityRecord(const ActivityRecord& record);
// Nothing unless the text holds six well-formed fields.
[[nodiscard]] std::optional<ActivityRecord> DecodeActivityRecord(std::string_view text);

// Fills the used part of an activity region from its start: rows that do not fit (with the
// empty row that ends the list) are dropped. The rest of the used part is zeroed.
class ActivityRegionWriter {
public:
  explicit ActivityRegionWriter(std::span<char> region);
  // False when the row was dropped.
  bool Append(const ActivityRecord& record);

private:
  std::span<char> used_;
  size_t at_ = 0;
};

// The rows of a copy of the used part: up to the empty row or the end of the bytes; a row
// without its NUL inside the bytes ends the list, a malformed row is skipped.
[[nodiscard]] std::vector<ActivityRecord> ReadActivityRows(std::span<const char> used);

enum class BridgeCommandKind {
  kDisconnect,        // "0::address,user" (both escaped)
  kDumpServerBans,    // "1::"
  kRemoveServerBans,  // "2::" then "address\r\n" per address
  kDumpTempBans,      // "3::"
  kRemoveTempBans,    // "4::" then "address\r\n" per address
};

struct BridgeCommand {
  BridgeCommandKind kind = BridgeCommandKind::kDisconnect;
  std::string address;                 // kDisconnect
  std::string user;                    // kDisconnect
  std::vector<std::string> addresses;  // the removals: numeric IPv4 or IPv6 texts

  bool operator==(const BridgeCommand&) const = default;
};

// The text of a command (without its NUL).
[[nodiscard]] std::string FormatBridgeCommand(const BridgeCommand& command);
// A removal (kRemoveServerBans or kRemoveTempBans) of the addresses as commands that each fit the
// used part of the command region with their NUL, in order.
[[nodiscard]] std::vector<BridgeCommand> RemovalCommands(BridgeCommandKind kind,
                                                         std::span<const std::string> addresses);
// Nothing for a text with no known kind at its start or with a part that does not fit the kind.
[[nodiscard]] std::optional<BridgeCommand> ParseBridgeCommand(std::string_view text);
// The text up to the first NUL of a copy of the used part; nothing when no NUL ends it.
[[nodiscard]] std::optional<std::string_view> BridgeCommandText(std::span<const char> used);

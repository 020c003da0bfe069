#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ServerAccess.h"

class AddressFailures;

// One ban as the dumps and the ban lists show it: the address, its ban count and its expiry
// (seconds since 1970, 0 for none).
struct BanRow {
  std::string address;
  int32_t count = 0;
  int64_t expiry = 0;

  bool operator==(const BanRow&) const = default;
};

// The ban dump files through which the administrator's window sees the bans of a running
// service, in the runtime folder: the address failures ("kftpdtagb.tmp") and the temporary bans
// of every running server ("kftpdtatb.tmp").
[[nodiscard]] std::filesystem::path GetServerBanDumpPath();
[[nodiscard]] std::filesystem::path GetTempBanDumpPath();

// The server bans: the entries of the address failures (ban level, banned until), IPv4 first.
[[nodiscard]] std::vector<BanRow> ServerBanRows(AddressFailures& failures);
// The temporary bans: for each slot in order the FTP and web servers that are active, then the
// SSH server when present.
[[nodiscard]] std::vector<BanRow> TemporaryBanRows(std::span<const DomainServers> slots);

// Rewrites the temporary-ban dump: for each slot in order the FTP and web servers that are
// active, then the SSH server when present, one "%s,%d,%d" line per ban (address, ban count,
// expiry), each ended by CR CR LF. False when the file cannot be written.
bool WriteTempBanDump(const std::filesystem::path& path, std::span<const DomainServers> slots);

// An unban command of kind 2 (prefix, then one address per LF-ended line): each address leaves
// the temporary bans of the active FTP and web servers and of every SSH server.
void RemoveTemporaryBanList(std::string_view command, std::span<const DomainServers> slots);
// The address (numeric text) leaves the temporary bans of those servers.
void RemoveTemporaryBan(std::string_view address, std::span<const DomainServers> slots);

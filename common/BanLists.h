#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/ServerAccess.h"

// The ban dump files through which the administrator's window sees the bans of a running
// service, in the runtime folder: the address failures ("kftpdtagb.tmp") and the temporary bans
// of every running server ("kftpdtatb.tmp").
[[nodiscard]] std::filesystem::path GetServerBanDumpPath();
[[nodiscard]] std::filesystem::path GetTempBanDumpPath();

// Rewrites the temporary-ban dump: for each slot in order the FTP and web servers that are
// active, then the SSH server when present, one "%s,%d,%d" line per ban (address, ban count,
// expiry), each ended by CR CR LF. False when the file cannot be written.
bool WriteTempBanDump(const std::filesystem::path& path, std::span<const DomainServers> slots);

// An unban command of kind 2 (prefix, then one address per LF-ended line): each address leaves
// the temporary bans of the active FTP and web servers and of every SSH server.
void RemoveTemporaryBanList(std::string_view command, std::span<const DomainServers> slots);

#pragma once

#include <filesystem>

namespace platform {

// The folders of one site. Every path the system keeps on disk derives from these.
struct SiteFolders {
  std::filesystem::path data;     // config.dat, registry, certificate stores, logs, backups
  std::filesystem::path runtime;  // lock files, shared-memory names, instance sockets, dumps
  std::filesystem::path program;  // folder of the running executable (read only)
};

// Resolves the folders ($KEST_HOME, else /var/lib/kest and /run/kest for root, else the XDG
// folders of the user) and creates the data and runtime folders with mode 0700 when missing.
// Resolved on every call, so a process follows a change of KEST_HOME.
SiteFolders GetSiteFolders();

// The home folder of this process's user: $HOME, else the account's, else /tmp.
[[nodiscard]] std::filesystem::path HomeFolder();

}  // namespace platform

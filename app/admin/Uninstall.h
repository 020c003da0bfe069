#pragma once

#include <filesystem>

#include "app/admin/UserOperations.h"

class CRegFuncSrvr;
class CUService;
class Prompter;

// "-uninstall": asks every running instance of the site to end, stops and removes the service
// "KestSrvr" and, when the administrator confirms, removes what the system made: the configuration
// file named by "Cfg" with its statistics, backup and lock files, the key file of the secret values
// (unless the configuration file in use stays, or users are kept in a database: they need it), the
// crash report, the service
// host's log, the certificate folder when it is the default one in the data folder, and the
// registry. Symbolic links are never followed; nothing else is removed. Returns the exit code:
// failed when the service's record could not be removed.
[[nodiscard]] int RunUninstall(CRegFuncSrvr& store, CUService& service, Prompter& prompter,
                               const std::filesystem::path& defaultCertFolder,
                               const std::filesystem::path& certFolder, ConsoleIo io);

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// The program the service host starts: the machine-wide value "exe" of "Global", else the value
// "exe" of the section "Global" of "config.dat" in `currentFolder`. Empty when neither names one.
[[nodiscard]] std::string FindServerProgram(const std::filesystem::path& currentFolder);

// Says that no server program is set and how to set one: run the server program once in the
// site, or write the value "exe" into `registryFile`.
[[nodiscard]] std::string NoServerProgramText(const std::filesystem::path& registryFile);

// Whether the host may start `path`: an absolute path to a regular file owned by root or by
// `serviceUid` that neither its group nor others may write. False with the reason otherwise.
[[nodiscard]] bool CheckServerProgram(const std::string& path, uid_t serviceUid, std::string& reason);

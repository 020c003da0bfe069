/*
 * Finds the server program's path and decides whether the host may start it. The machine-wide
 * setting comes first, and config.dat is read only when that is empty. Finding a path does not
 * check it: the caller passes it to CheckServerProgram, whose answer holds for the moment of the
 * call.
 */
#include "kestsvc/ServerProgram.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "store/CIniEx.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobalSection = "Global";
constexpr std::string_view kExeValue = "exe";

// The value "exe" of the section "Global" of the file; empty when it has none. The users' sections
// hold values "exe" too (their commands after transfers), which never name the server program.
std::string ExeFromConfigFile(const std::filesystem::path& file) {
  CIniEx config;
  if (!config.OpenIni(file, false)) return {};
  return config.LookupValue(kGlobalSection, kExeValue, "");
}

}  // namespace

std::string FindServerProgram(const std::filesystem::path& currentFolder) {
  std::string program = ReadMachineString(machine::kGlobal, kExeValue);
  if (program.empty()) program = ExeFromConfigFile(currentFolder / "config.dat");
  return program;
}

std::string NoServerProgramText(const std::filesystem::path& registryFile) {
  return "no server program is set: run kestftpserver once in this site (the same KEST_HOME), "
         "which stores its own path, or write the value \"exe\" of the key \"Global\" in " +
         registryFile.string() + " (a line exe=sz:/path/to/kestftpserver below [Global])";
}

// Goes from the path's form to the file's type, owner and mode, and stops at the first failure.
// `reason` is written only then, so a text the caller put there survives success.
bool CheckServerProgram(const std::string& path, uid_t serviceUid, std::string& reason) {
  if (path.empty() || path.front() != '/') {
    reason = "the server program path is not absolute";
    return false;
  }
  struct stat st {};
  // stat follows symbolic links, so the type, owner and mode tested below are those of the target.
  if (::stat(path.c_str(), &st) != 0) {
    reason = std::string("the server program cannot be found: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "the server program is not a regular file";
    return false;
  }
  // The owner matters besides the mode, because an owner can change the file or its permissions.
  if (st.st_uid != 0 && st.st_uid != serviceUid) {
    reason = "the server program belongs to another account";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "the server program may be changed by its group or by others";
    return false;
  }
  return true;
}

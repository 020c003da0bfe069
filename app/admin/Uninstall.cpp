/*
 * Takes the program's traces off the machine: it asks running instances to end, stops and removes
 * the service and, after a yes, deletes settings, certificates and registry. RunUninstall keeps
 * that order so that processes using the settings get time to end before the files go. The helpers
 * write their results to the ConsoleIo streams and carry on after a failure; only a service record
 * that stays changes the exit code. RemoveSettings takes file names from the registry first and
 * empties it near the end.
 */
#include "app/admin/Uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/admin/CUService.h"
#include "app/admin/InstanceBus.h"
#include "app/admin/Prompter.h"
#include "common/ServiceHostStatus.h"
#include "platform/CrashReport.h"
#include "platform/Registry.h"
#include "platform/SiteFolders.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"
#include "store/ValueKeyFile.h"

namespace {

constexpr auto kQuitWait = std::chrono::milliseconds(1000);
// How long a stopping service may take before its record is removed all the same.
constexpr auto kServiceStopWait = std::chrono::milliseconds(5000);
constexpr auto kServiceStopPoll = std::chrono::milliseconds(100);

// Stops the service when it runs and removes its record; false when the record stays.
bool RemoveService(CUService& service, ConsoleIo io) {
  // No such service counts as success, so an uninstall without one still ends with kExitDone.
  if (service.Exists(kServiceName) == 0) return true;
  if (IsRunningState(service.GetState(kServiceName))) {
    (void)service.Control(kServiceName, CUService::kControlStop);
    const auto deadline = std::chrono::steady_clock::now() + kServiceStopWait;
    // The wait ends at a state no higher than kStopped or at the deadline, whichever comes first.
    // With 5000 ms and a pause of 100 ms that is about 50 polls at most. The steady clock keeps a
    // change of the system time from stretching it.
    while (service.GetState(kServiceName) > static_cast<uint32_t>(ServiceState::kStopped) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kServiceStopPoll);
    }
  }
  const int removed = service.Remove(kServiceName);
  // Only kDeleteFailed is a failure; other results return true, and kDone alone is announced.
  if (removed == CUService::kDeleteFailed) {
    std::fprintf(io.err, "kestftpserver: cannot remove the service %s: %s\n", kServiceName.data(),
                 service.LastErrorText().c_str());
    return false;
  }
  if (removed == CUService::kDone)
    std::fprintf(io.out, "Removed the service %s\n", kServiceName.data());
  return true;
}

// Removes a regular file; a link, a folder or anything else at the path stays.
void RemoveFile(const std::filesystem::path& path, ConsoleIo io) {
  struct stat st {};
  // lstat does not follow links, so a link is judged as a link and its target is never touched. A
  // path that cannot be examined, such as a missing one, is passed over silently, which lets
  // callers list files that may never have been made.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(io.err, "kestftpserver: left %s (not a regular file)\n", path.c_str());
    return;
  }
  if (::unlink(path.c_str()) == 0) {
    std::fprintf(io.out, "Removed %s\n", path.c_str());
  } else {
    std::fprintf(io.err, "kestftpserver: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
  }
}

// Removes a folder the system made with everything in it; links inside are removed, not followed.
void RemoveFolder(const std::filesystem::path& path, ConsoleIo io) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(io.err, "kestftpserver: left %s (not a folder)\n", path.c_str());
    return;
  }
  std::error_code ec;
  // The error_code form does not throw for file system errors, so the steps after this one still
  // run. After a failure part of the content may already be gone.
  std::filesystem::remove_all(path, ec);
  if (ec) {
    std::fprintf(io.err, "kestftpserver: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
  } else {
    std::fprintf(io.out, "Removed %s\n", path.c_str());
  }
}

void RemoveSettings(CRegFuncSrvr& store, const std::filesystem::path& defaultCertFolder,
                    const std::filesystem::path& certFolder, ConsoleIo io) {
  const std::filesystem::path data = platform::GetSiteFolders().data;
  // Read before the registry is emptied below, since the path is known only from there.
  if (const std::string config = ReadMachineString64("", machine::kConfigPath); !config.empty()) {
    const std::string stats = CRegFuncSrvr::StatsFileName(config);
    // For /d/a.ini this covers /d/a.ini.bk and /d/a.ini.sync.lock too, and the statistics file
    // with its own lock file.
    for (const std::string& file : {config, stats, config + ".bk", config + ".sync.lock", stats + ".sync.lock"}) {
      RemoveFile(file, io);
    }
  }
  // The secret values of a configuration file that stays (one found in the current folder, or
  // behind a link) need the key file as much as the database's passwords do.
  const std::string opened = store.ConfigFilePath();
  std::error_code ec;
  // Tested after the deletions above, so a configuration file that they removed no longer holds on
  // to the key file. A link counts as present even when its target is gone.
  if (!opened.empty() && std::filesystem::exists(std::filesystem::symlink_status(opened, ec))) {
    std::fprintf(io.out, "Kept %s: the secret values of %s need it\n",
                 (data / kValueKeyFileName).c_str(), opened.c_str());
  } else if (store.ReadInt("Global", "odbc", 0) == 0) {
    // Reached only when no opened configuration file is left and "odbc" reads 0. The order of the
    // tests matters, because secrets encrypted with a deleted key cannot be recovered.
    RemoveFile(data / kValueKeyFileName, io);
  } else {
    std::fprintf(io.out, "Kept %s: the passwords of the database's users need it\n", (data / kValueKeyFileName).c_str());
  }
  RemoveFile(platform::CrashReportPath(), io);
  RemoveFile(data / "kestsvc.log", io);
  // Only the default folder is deleted whole; a chosen one may hold files of other programs. The
  // paths are compared as text parts, without asking the disk, so a link to the default folder
  // counts as chosen.
  if (certFolder == defaultCertFolder) {
    RemoveFolder(certFolder, io);
  } else {
    std::fprintf(io.out, "Kept the chosen certificate folder %s\n", certFolder.c_str());
  }
  platform::Registry registry;
  // ENOENT means that there was nothing to empty.
  if (const int err = registry.DeleteKey(""); err != 0 && err != ENOENT) {
    std::fprintf(io.err, "kestftpserver: cannot empty the registry: %s\n", std::strerror(err));
  }
  // Deleted after the keys, so the settings are gone even if the file itself cannot be removed.
  RemoveFile(registry.file(), io);
}

}  // namespace

int RunUninstall(CRegFuncSrvr& store, CUService& service, Prompter& prompter,
                 const std::filesystem::path& defaultCertFolder,
                 const std::filesystem::path& certFolder, ConsoleIo io) {
  // The empty path excludes no socket, so every instance on the bus is addressed.
  const int reached = InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit);
  if (reached > 0) {
    std::fprintf(io.out, "Asked %d running instance(s) to end\n", reached);
    // The bus carries no replies, so a fixed second gives the instances time to end; with none
    // reached the pause is skipped.
    std::this_thread::sleep_for(kQuitWait);
  }
  const bool serviceRemoved = RemoveService(service, io);
  // Asked even when the service record stayed, and the answer has no effect on the exit code.
  if (prompter.AskYesNo("Remove Kest FTP Server settings?", "Remove")) {
    RemoveSettings(store, defaultCertFolder, certFolder, io);
  }
  return serviceRemoved ? kExitDone : kExitFailed;
}

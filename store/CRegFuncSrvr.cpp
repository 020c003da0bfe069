/*
 * Finds or creates the configuration file, opens the statistics file named after it, and keeps
 * both in step with the disk and with other processes. OpenConfig has to run first, since reloads
 * and saves refuse until it has set opened_. UpdateConfig wraps an edit and its save in the lock
 * between processes, while RequestServiceFlush has a running service write its data and then
 * rereads it. File failures mostly pass through ReportFileError, which keeps the text for
 * LastFileError and logs it.
 */
#include "store/CRegFuncSrvr.h"

#include <system_error>
#include <thread>

#include "platform/NamedLock.h"
#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"

namespace {

constexpr const char* kConfigFileName = "config.dat";
// Named lock held by the first instance of the site while its store lives.
constexpr std::string_view kFirstInstanceLock = "FTPMUTEXS9";
// Each pass sleeps 1000 ms, so a service that does not answer holds the caller for about 17
// seconds.
constexpr int kServiceFlushPasses = 17;

// The error_code overload makes a missing or unreachable path read as false instead of throwing.
bool IsFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

CRegFuncSrvr::CRegFuncSrvr(StoreOptions options) : options_(std::move(options)) { LoadLogSettings(); }

// Defined here because the header only forward-declares NamedLock, and unique_ptr needs the
// complete type to destroy it.
CRegFuncSrvr::~CRegFuncSrvr() = default;

std::time_t CRegFuncSrvr::Now() const { return options_.clock ? options_.clock() : std::time(nullptr); }

void CRegFuncSrvr::Sleep(std::chrono::milliseconds ms) const {
  if (options_.sleep) {
    options_.sleep(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

bool CRegFuncSrvr::OpenConfig() {
  std::scoped_lock lock(openLock_);
  if (opened_) return HasConfigFile();
  // With a wait of 0 a second instance does not block here; its marker is dropped at the end of
  // the call and firstInstance_ stays null.
  auto marker = std::make_unique<platform::NamedLock>(kFirstInstanceLock, std::chrono::milliseconds(0));
  if (marker->Held()) firstInstance_ = std::move(marker);
  (void)InitValueCiphers();
  if (FindConfigFile()) OpenStatsFile();
  // Set even when no file was found, so the search runs once per store. It must come before the
  // reads below, because ReadInt gives only its default until the store is open.
  opened_ = true;
  {
    std::scoped_lock logLock(systemLogLock_);
    lastRollOver_ = ReadInt("Global", "Logt", 0);
  }
  databaseOn_ = ReadInt("Global", "odbc", 0) != 0;
  permissionTrace_ = ReadInt("Global", "dbgperms", 0);
  return HasConfigFile();
}

// Tries the machine-wide path, then the program folder, then the current folder; a candidate that
// fails to open just passes the turn to the next. Only when all fail is the data folder used, and
// the path opened there is recorded machine-wide so that the next start tries it first.
bool CRegFuncSrvr::FindConfigFile() {
  std::vector<std::filesystem::path> existing;
  if (const std::string cfg = ReadMachineString64("", machine::kConfigPath); !cfg.empty()) {
    existing.emplace_back(cfg);
  }
  existing.push_back(std::filesystem::path(GetProgramFolder()) / kConfigFileName);
  // A file in the current folder is used when it is there, never created there.
  std::error_code ec;
  if (const std::filesystem::path cwd = std::filesystem::current_path(ec); !ec) existing.push_back(cwd / kConfigFileName);
  for (const std::filesystem::path& path : existing) {
    if (path.is_absolute() && IsFile(path) && config_.Open(path, false)) return true;
  }

  if (options_.serviceMode) {
    WriteServerLog(0, "Unable to load configuration file...");
    return false;
  }
  const std::filesystem::path path = platform::GetSiteFolders().data / kConfigFileName;
  // The question is asked only when the file is missing; declining leaves the store without a
  // configuration file.
  if (!IsFile(path) && options_.confirmCreate && !options_.confirmCreate()) return false;
  if (!config_.Open(path, true)) {
    ReportFileError(config_);
    return false;
  }
  (void)WriteMachineString64("", machine::kConfigPath, path.string());
  return true;
}

void CRegFuncSrvr::OpenStatsFile() {
  const std::filesystem::path path = StatsFileName(ConfigFilePath());
  if (stats_.Open(path, false) || stats_.Open(path, true)) return;
  WriteServerLog(0, "Unable to load/crate stats db...");
}

bool CRegFuncSrvr::HasConfigFile() const {
  std::scoped_lock lock(fileLock_);
  return config_.IsOpen();
}

void CRegFuncSrvr::SetVendorKey(std::string_view vendor) { vendorKey_ = vendor; }

std::string CRegFuncSrvr::StatsFileName(std::string_view configPath) {
  // The "." is looked for in the file name only: a folder may hold one too.
  const size_t nameStart = configPath.rfind('/') == std::string_view::npos ? 0 : configPath.rfind('/') + 1;
  const size_t dot = configPath.rfind('.');
  std::string path(configPath);
  // For "/a.b/config" the last dot is at 2 and the name starts at 5, so ".stat" is appended. A
  // name that begins with its only dot, such as ".config", also gets it at the end.
  if (dot != std::string_view::npos && dot > nameStart) {
    path.insert(dot, ".stat");
  } else {
    path.append(".stat");
  }
  return path;
}

bool CRegFuncSrvr::ConfigChangedOnDisk() const { return config_.ChangedOnDisk(); }

bool CRegFuncSrvr::StatsChangedOnDisk() const { return stats_.ChangedOnDisk(); }

bool CRegFuncSrvr::ReloadConfig() {
  if (!opened_) return false;
  const bool ok = config_.Reload();
  configUnread_.store(!ok);
  if (!ok) ReportFileError(config_);
  return ok;
}

bool CRegFuncSrvr::ReloadStats() {
  if (!opened_) return false;
  const bool ok = stats_.Reload();
  if (!ok) ReportFileError(stats_);
  return ok;
}

bool CRegFuncSrvr::SaveConfig() {
  if (!opened_ || !HasConfigFile()) return false;
  bool ok = config_.Save();
  if (!ok) ReportFileError(config_);
  // SaveStats stands first so that a failed configuration save does not skip the statistics.
  return SaveStats() && ok;
}

bool CRegFuncSrvr::SaveStats() {
  if (!opened_) return false;
  {
    std::scoped_lock lock(fileLock_);
    // Having no statistics file counts as success, otherwise SaveConfig would fail for a store
    // that runs without one.
    if (!stats_.IsOpen()) return true;
  }
  const bool ok = stats_.Save();
  if (!ok) ReportFileError(stats_);
  return ok;
}

bool CRegFuncSrvr::UpdateConfig(const std::function<bool()>& edit) {
  // Taken before the save lock, in the order the class lays down; the reverse could deadlock with
  // a thread already holding the record lock.
  std::scoped_lock recordLock(recordLock_);
  return UnderSaveLock([&] { return edit() && SaveConfig(); });
}

bool CRegFuncSrvr::UnderSaveLock(const std::function<bool()>& step) {
  if (!opened_ || !HasConfigFile()) {
    std::scoped_lock lock(fileLock_);
    lastFileError_ = "No configuration file is open";
    return false;
  }
  // A nested call joins the update in progress, which leaves EndUpdate to the outermost call.
  if (config_.UpdatingHere()) return step();
  if (!config_.BeginUpdate()) {
    ReportFileError(config_);
    return false;
  }
  // Ends the update through a destructor, so the lock is released even when the step throws.
  struct EndUpdate {
    StoreFile& file;
    ~EndUpdate() { file.EndUpdate(); }
  } end{config_};
  return step();
}

void CRegFuncSrvr::ReportFileError(const StoreFile& file) {
  const std::string text = file.ErrorText();
  if (text.empty()) return;
  {
    // Held only for the assignment: WriteServerLog takes the system-log lock, which ranks outside
    // the file lock.
    std::scoped_lock lock(fileLock_);
    lastFileError_ = text;
  }
  WriteServerLog(0, text);
}

void CRegFuncSrvr::FlushIfDue() {
  if (ReadInt("Global", "dbf", 0) == 0) return;
  const int64_t minutes = ReadInt("Global", "dbfm", 0);
  if (minutes == 0) return;
  const int64_t now = Now();
  // With 5 minutes and a last flush at 1000, the call at 1300 still returns and the one at 1301
  // goes on. lastFlush_ starts at 0, so the first call is due at once.
  if (static_cast<int64_t>(lastFlush_) + minutes * 60 >= now) return;
  if (ConfigModified()) (void)SaveConfig();
  // Moves on even when nothing was saved or the save failed, so the next attempt waits a full
  // interval.
  lastFlush_ = static_cast<uint32_t>(now);
}

bool CRegFuncSrvr::RequestServiceFlush() {
  if (ReadMachineDword(machine::kGlobal, machine::kServiceRun) == 0) return true;
  StoreFile::Stamp configBefore;
  StoreFile::Stamp statsBefore;
  {
    // Both stamps are taken before the request is set; taken later, they could already include the
    // service's write and the change would go unnoticed.
    std::scoped_lock lock(fileLock_);
    configBefore = StoreFile::StampOf(config_.Path());
    statsBefore = StoreFile::StampOf(stats_.Path());
  }
  (void)WriteMachineDword(machine::kGlobal, machine::kFlushRequest, 1);
  // Rereads only a file that differs on disk, because a reload drops unsaved changes in memory.
  const auto reloadChanged = [this] {
    if (ConfigChangedOnDisk()) (void)ReloadConfig();
    if (StatsChangedOnDisk()) (void)ReloadStats();
  };
  for (int pass = 0; pass < kServiceFlushPasses; ++pass) {
    // Needs both files to have changed; when the service wrote just one or neither, the cleared
    // request below ends the wait.
    if (stats_.ChangedSince(statsBefore) && config_.ChangedSince(configBefore)) {
      Sleep(std::chrono::milliseconds(100));
      reloadChanged();
      return true;
    }
    Sleep(std::chrono::milliseconds(1000));
    // The service saves and clears the request in one step: what it wrote is read here.
    if (ReadMachineDword(machine::kGlobal, machine::kFlushRequest) == 0) {
      reloadChanged();
      return true;
    }
  }
  return false;
}

bool CRegFuncSrvr::ConfigModified() const {
  std::scoped_lock lock(fileLock_);
  return config_.Modified();
}

int64_t CRegFuncSrvr::ConfigFileTime() const {
  std::scoped_lock lock(fileLock_);
  return config_.RememberedTime();
}

int64_t CRegFuncSrvr::StatsFileTime() const {
  std::scoped_lock lock(fileLock_);
  return stats_.RememberedTime();
}

std::string CRegFuncSrvr::ConfigFilePath() const {
  std::scoped_lock lock(fileLock_);
  return config_.Path().string();
}

std::string CRegFuncSrvr::StatsFilePath() const {
  std::scoped_lock lock(fileLock_);
  return stats_.Path().string();
}

std::string CRegFuncSrvr::LastFileError() const {
  std::scoped_lock lock(fileLock_);
  return lastFileError_;
}

std::string CRegFuncSrvr::GetModuleFilePath() {
  std::error_code ec;
  // A link that cannot be read gives an empty string, not an exception.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string CRegFuncSrvr::GetProgramFolder() {
  std::string folder = platform::GetSiteFolders().program.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::vector<std::string> CRegFuncSrvr::GetServiceHostCommand() {
  return {GetProgramFolder() + "/kestsvc"};
}

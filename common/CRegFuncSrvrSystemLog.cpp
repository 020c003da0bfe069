// The system log of the configuration store.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/CRegFuncSrvr.h"
#include "common/SystemLogText.h"
#include "platform/SiteFolders.h"
#include "platform/UniqueFd.h"

namespace {

// Appends the bytes to the file, creating it (0600) when missing. False when it cannot be written.
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void CRegFuncSrvr::LoadLogSettings() {
  std::scoped_lock lock(systemLogLock_);
  logOn_ = ReadInt("Global", "Logf", 0) != 0;
  logMode_ = ReadInt("Global", "Logo", 0);
  logFileName_ = ReadString("Global", "Logfn");
}

void CRegFuncSrvr::WriteServerLog(long domain, std::string_view text) {
  if (!logOn_) return;
  bool rolledOver = false;
  {
    std::scoped_lock lock(systemLogLock_);
    if (!logOn_) return;
    const std::time_t now = Now();
    const LogRollOver mode = LogRollOverFromSetting(logMode_);
    if (LogPeriodChanged(mode, lastRollOver_, now)) {
      lastRollOver_ = static_cast<int32_t>(now);
      (void)WriteInt("Global", "Logt", lastRollOver_);
      const std::string next = FormatLogFileTemplate(ReadString("Global", "Logos"), now);
      logFileName_ = RollOverFileName(logFileName_, next);
      (void)WriteString("Global", "Logfn", logFileName_);
      rolledOver = true;
    }
    const bool local = ReadInt("Global", "LogNoGMT", 0) != 0;
    AppendToSystemLog(FormatServerLogLine(domain, FormatLogTimestamp(now, local), text));
  }
  // Saved without the system-log lock: the save may wait for another thread's UpdateConfig, which
  // may write to this log.
  if (rolledOver) (void)SaveConfig();
}

void CRegFuncSrvr::AppendToSystemLog(const std::string& line) {
  if (logFileName_.empty()) return;
  std::filesystem::path path(logFileName_);
  if (path.is_relative()) path = platform::GetSiteFolders().data / path;
  (void)AppendToFile(path, line);  // a line that cannot be written is lost
}

// The system log of the configuration store.
#include "platform/SiteFolders.h"
#include "store/CRegFuncSrvr.h"
#include "text/SystemLogText.h"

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
  (void)systemLogFile_.Append(path, line);  // a line that cannot be written is lost
}

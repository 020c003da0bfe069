/*
 * Decides for each log line whether the domain's switches let it through, which file takes it and
 * whether a new period has begun, then appends it. Configure copies the domain's settings under
 * the mutex; Write turns the template into a current file name and moves the start time on at a
 * roll-over. The domain's file and the per-user files share that one start time. The name from
 * SessionUserLogFile can be handed to Write as the explicit file.
 */
#include "common/CActivityLog.h"

#include "platform/AppendFile.h"
#include "platform/SiteFolders.h"
#include "records/CSDomain.h"
#include "text/SystemLogText.h"

namespace {

constexpr std::string_view kFolderFileName = "kestserver%Y%m%d";

std::filesystem::path InDataFolder(const std::string& name) {
  std::filesystem::path path(name);
  if (path.is_relative()) path = platform::GetSiteFolders().data / path;
  return path;
}

std::string SafeUserName(std::string_view user) {
  std::string out(user);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would turn into underscores.
    if (c == '/' || c == '\\' || c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
}

}  // namespace

std::string CActivityLog::RebuiltName(const std::string& name, std::time_t now) const {
  std::string rebuilt = FormatLogFileTemplate(name, now);
  const size_t slash = template_.rfind('/');
  // A result that has its own folder is kept. Otherwise, with the template "logs/a%Y.log", the
  // name "bob.log" becomes "logs/bob.log".
  if (rebuilt.find('/') == std::string::npos && slash != std::string::npos) {
    rebuilt.insert(0, template_, 0, slash + 1);
  }
  return rebuilt;
}

CActivityLog::CActivityLog(Clock clock) : clock_(std::move(clock)) {}

std::time_t CActivityLog::Now() const { return clock_ ? clock_() : std::time(nullptr); }

void CActivityLog::Configure(const CSDomain& domain) {
  std::scoped_lock lock(lock_);
  on_ = domain.activityLogOn != 0;
  rollOver_ = domain.logRollOver;
  template_ = domain.logFolder;
  // The values are matched by position, so their order must follow the members of Switches.
  switches_ = {domain.logAll != 0,           domain.logStatus != 0,  domain.logUploads != 0,
               domain.logDownloads != 0,     domain.logLogins != 0,  domain.logFolderCreation != 0,
               domain.logDeletions != 0,     domain.logCommands != 0, domain.logReplies != 0,
               domain.logCommandDetails != 0};
  localTime_ = domain.localLogTime != 0;
  perUser_ = domain.perUserLog != 0;
  // The start time is not reset here, so new settings do not by themselves begin a new roll-over
  // period.
  current_.clear();
}

std::string CActivityLog::GetFileName() const {
  std::scoped_lock lock(lock_);
  return current_.empty() ? template_ : current_;
}

std::time_t CActivityLog::StartTime() const {
  std::scoped_lock guard(lock_);
  return start_;
}

bool CActivityLog::IsOn() const {
  std::scoped_lock lock(lock_);
  return on_;
}

bool CActivityLog::PerUserFiles() const {
  std::scoped_lock lock(lock_);
  return perUser_;
}

bool CActivityLog::Passes(int kind) const {
  std::scoped_lock lock(lock_);
  return SwitchesPass(switches_, kind);
}

bool CActivityLog::SwitchesPass(const Switches& s, int kind) {
  if (s.all) return true;
  if (kind == kLogStatus && s.status) return true;
  const bool transferSwitch = s.uploads || s.downloads || s.logins || s.folders || s.deletions;
  const bool ownSwitch = (kind == kLogUploads && s.uploads) || (kind == kLogDownloads && s.downloads) ||
                         (kind == kLogLogins && s.logins) || (kind == kLogFolderCreation && s.folders) ||
                         (kind == kLogDeletions && s.deletions);
  if (ownSwitch) return true;
  // A transfer-type switch together with the commands switch lets other kinds through as well:
  // with uploads and commands on, a reply line passes although replies is off. Command details
  // still need their own switch.
  if (transferSwitch && s.commands && (kind != kLogCommandDetails || s.details)) return true;
  return (kind == kLogCommands && s.commands) || (kind == kLogReplies && s.replies) ||
         (kind == kLogCommandDetails && s.details);
}

void CActivityLog::Write(int kind, std::string_view text, const std::string* explicitFile) {
  std::scoped_lock lock(lock_);
  // The static check is used because Passes would lock the same non-recursive mutex a second time.
  if (!on_ || !SwitchesPass(switches_, kind)) return;
  // This happens once per Configure, since the extended template no longer ends in "/".
  if (!template_.empty() && template_.back() == '/') template_ += kFolderFileName;
  const std::time_t now = Now();
  if (current_.empty()) current_ = FormatLogFileTemplate(template_, now);
  std::string target = explicitFile ? *explicitFile : current_;
  if (LogPeriodChanged(LogRollOverFromSetting(rollOver_), start_, now)) {
    // The domain's file rolls over with any line, also one for an explicit file, so the shared
    // start time never leaves it in the last period.
    start_ = now;
    current_ = RebuiltName(template_, now);
    target = explicitFile ? RebuiltName(*explicitFile, now) : current_;
  }
  if (target.empty()) return;
  const std::string line = FormatServerLogLine(0, FormatLogTimestamp(now, localTime_), text);
  (void)platform::AppendToFile(InDataFolder(target), line);  // a line that cannot be written is lost
}

std::string MakeUserLogFileName(std::string_view baseName, std::string_view user, std::time_t now) {
  std::string name(baseName);
  const std::string safeUser = SafeUserName(user);
  const size_t fileStart = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
  const size_t dot = name.rfind('.');
  // The dot must lie inside the file part and not begin it: "logs.d/activity" gives
  // "logs.d/activity.bob.log", and "logs/.hidden" gives "logs/.hidden.bob.log".
  if (dot != std::string::npos && dot > 0 && dot > fileStart) {
    name.insert(dot, "." + safeUser);
  } else {
    name += "." + safeUser + ".log";
  }
  if (name.find('%', 1) != std::string::npos) name = FormatLogFileTemplate(name, now);
  return name;
}

std::string SessionUserLogFile(const CActivityLog& log, std::string_view userLog,
                               std::string_view user, std::time_t now) {
  // The user's own template wins even when the domain's log is off.
  if (!userLog.empty()) return FormatLogFileTemplate(userLog, now);
  if (user.empty() || !log.IsOn() || !log.PerUserFiles()) return {};
  // Before the first line is written GetFileName returns the raw template, whose time fields are
  // then formatted with the name.
  return MakeUserLogFileName(log.GetFileName(), user, now);
}

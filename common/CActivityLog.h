#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

struct CSDomain;

// Event kinds of log lines, named after the domain's log switches. Other numbers pass only the
// "log all" switch.
enum LogEventKind : int {
  kLogStatus = 2,
  kLogUploads = 3,
  kLogDownloads = 4,
  kLogLogins = 5,
  kLogFolderCreation = 6,
  kLogDeletions = 7,
  kLogCommands = 8,
  kLogReplies = 9,
  kLogCommandDetails = 10,
};

// The activity log of one domain, shared by every connection thread of its server. Lines go to
// a file named by the domain's template (strftime fields; a template ending in "/" names a folder
// and gets "kestserver%Y%m%d"), started again when the roll-over period changes. A relative file
// name is taken in the data folder. Lines that cannot be written are lost.
class CActivityLog {
public:
  using Clock = std::function<std::time_t()>;

  // `clock` gives the current time; empty: the system clock.
  explicit CActivityLog(Clock clock = {});
  CActivityLog(const CActivityLog&) = delete;
  CActivityLog& operator=(const CActivityLog&) = delete;

  // Takes the domain's log values ("lg4", "lg1", "lg2", "L1" to "LL0", "lgngmt", "lguser") and
  // forgets the current file, so the next line starts one from the template.
  void Configure(const CSDomain& domain);
  // The current file name, or the template while no file has been started.
  [[nodiscard]] std::string GetFileName() const;
  // Appends "[stamp] text" when the switches let `kind` through: to `explicitFile` when given
  // (a per-user file), else to the current file.
  void Write(int kind, std::string_view text, const std::string* explicitFile = nullptr);

  [[nodiscard]] bool IsOn() const;
  // When the current file was begun by a roll-over; 0 before the first.
  [[nodiscard]] std::time_t StartTime() const;
  // One log file per user ("lguser"): the sessions name it with MakeUserLogFileName.
  [[nodiscard]] bool PerUserFiles() const;
  // Whether the switches let a line of `kind` through (the log being on aside).
  [[nodiscard]] bool Passes(int kind) const;

private:
  struct Switches {
    bool all = false, status = false, uploads = false, downloads = false, logins = false,
         folders = false, deletions = false, commands = false, replies = false, details = false;
  };

  [[nodiscard]] static bool SwitchesPass(const Switches& s, int kind);
  [[nodiscard]] std::time_t Now() const;
  // `name` formatted with `now`; a result without a folder takes the template's folder.
  [[nodiscard]] std::string RebuiltName(const std::string& name, std::time_t now) const;

  const Clock clock_;
  mutable std::mutex lock_;
  bool on_ = false;            // guarded by lock_
  int rollOver_ = 0;           // guarded by lock_
  std::time_t start_ = 0;      // guarded by lock_: when the current file was begun
  std::string current_;        // guarded by lock_
  std::string template_;       // guarded by lock_
  Switches switches_;          // guarded by lock_
  bool localTime_ = false;     // guarded by lock_
  bool perUser_ = false;       // guarded by lock_
};

// The per-user file name of a base name: "activity.log" and "bob" give "activity.bob.log"; a
// name without a "." in its file part after the first character gets ".bob.log". "%" fields of
// the result are formatted with the local time `now`. The user name is made safe first: "/",
// "\", "%" and control characters become "_", so it adds no folder and no time field.
[[nodiscard]] std::string MakeUserLogFileName(std::string_view baseName, std::string_view user,
                                              std::time_t now = std::time(nullptr));

// The own log file of a session's user: the user's template ("userlog") formatted with `now`,
// else, when the log is on and keeps one file per user ("lguser"), the name MakeUserLogFileName
// forms for `user`; empty when there is none.
[[nodiscard]] std::string SessionUserLogFile(const CActivityLog& log, std::string_view userLog,
                                             std::string_view user, std::time_t now);

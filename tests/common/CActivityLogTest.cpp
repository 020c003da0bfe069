/*
 * Tests the activity log of a domain: which kinds of line pass, how lines are stamped, how file
 * names come from templates and when a new file begins. A log takes its settings from a CSDomain
 * through Configure, so a changed domain counts only after another call. Write then filters the
 * line, settles the file name from the injected clock and appends. The last test follows lines
 * through RouteServerLogLine to the window, the system log and the activity log.
 */
#include "common/CActivityLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/LogSink.h"
#include "records/CSDomain.h"
#include "store/ServerLogRouting.h"
#include "tests/store/StoreTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kJan31 = 1706695200;  // 2024-01-31 10:00:00 UTC
constexpr std::time_t kHour = 3600;
constexpr std::time_t kDay = 86400;

class ActivityLogTest : public StoreTest {
protected:
  // Stamps and file names are compared as fixed text, so the time zone must not depend on the
  // machine; tzset makes the process take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }

  // A domain that logs everything. Tests switch off what they need to and configure the log again.
  CSDomain Domain(const std::string& logTemplate, int rollOver = 0) const {
    CSDomain d;
    d.activityLogOn = 1;
    d.logAll = 1;
    d.logRollOver = rollOver;
    d.logFolder = logTemplate;
    return d;
  }

  fs::path Dir() const { return home_.path(); }

  // Declared before log_, whose clock reads it at the time of each call.
  std::time_t now_ = kJan31;
  CActivityLog log_{[this] { return now_; }};
};

}  // namespace

TEST_F(ActivityLogTest, EventSwitchesDecideWhichKindsPass) {
  // Switches in order L1, L2, L3 to L7, L8, L9, LL0; kinds 0 to 11.
  struct Row {
    const char* switches;
    const char* passingKinds;  // one character per kind 0..11
  } rows[] = {
      {"1000000000", "111111111111"},
      {"0100000000", "001000000000"},
      {"0010000000", "000100000000"},
      {"0010000100", "111111111101"},  // L3 with L8: everything but details
      {"0010000101", "111111111111"},
      {"0000010100", "111111111101"},  // L7 with L8
      {"0000000100", "000000001000"},
      {"0000000010", "000000000100"},
      {"0000000001", "000000000010"},
      {"0001100000", "000011000000"},
      {"0000000000", "000000000000"},
  };
  // The first switch lets every kind pass. An upload or similar switch alone passes its own kind,
  // but together with L8 it opens all kinds except 10, which needs its own switch or the first
  // one.
  for (const Row& row : rows) {
    CSDomain d = Domain("x.log");
    // In the order of the characters in a row, so character i sets field i; another order would
    // silently test the wrong switches.
    int32_t CSDomain::*fields[] = {&CSDomain::logAll,       &CSDomain::logStatus,
                                    &CSDomain::logUploads,   &CSDomain::logDownloads,
                                    &CSDomain::logLogins,    &CSDomain::logFolderCreation,
                                    &CSDomain::logDeletions, &CSDomain::logCommands,
                                    &CSDomain::logReplies,   &CSDomain::logCommandDetails};
    for (int i = 0; i < 10; ++i) d.*fields[i] = row.switches[i] == '1';
    log_.Configure(d);
    for (int kind = 0; kind < 12; ++kind) {
      EXPECT_EQ(log_.Passes(kind), row.passingKinds[kind] == '1')
          << "switches " << row.switches << " kind " << kind;
    }
  }
}

TEST_F(ActivityLogTest, LinesAreStampedAndEndWithOneLineBreak) {
  CSDomain d = Domain((Dir() / "act.log").string());
  // With the general switch off and uploads on, the line written as a download must be missing
  // from the file.
  d.logAll = 0;
  d.logUploads = 1;
  log_.Configure(d);
  log_.Write(kLogUploads, "STOR a.txt\r\n");
  log_.Write(kLogDownloads, "not written");
  // The line break inside the text turns into two spaces, so a text cannot pass itself off as a
  // second stamped line.
  log_.Write(kLogUploads, "forged\r\n[20240131 10:00:00] line");
  d.localLogTime = 1;
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  // Needed again for localLogTime to take effect. EST5 is five hours behind UTC, which makes 10:00
  // into 05:00.
  log_.Configure(d);
  log_.Write(kLogUploads, "local");
  EXPECT_EQ(FileText(Dir() / "act.log"),
            "[20240131 10:00:00] STOR a.txt\r\n"
            "[20240131 10:00:00] forged  [20240131 10:00:00] line\r\n"
            "[20240131 05:00:00] local\r\n");

  d.activityLogOn = 0;
  log_.Configure(d);
  log_.Write(kLogUploads, "off");
  EXPECT_EQ(FileText(Dir() / "act.log").find("off"), std::string::npos);
}

TEST_F(ActivityLogTest, FolderTemplateGetsADailyFileName) {
  fs::create_directory(Dir() / "logs");
  // The closing slash marks the template as a folder; the name is then "kestserver" with the date
  // and no extension.
  log_.Configure(Domain((Dir() / "logs").string() + "/"));
  log_.Write(kLogStatus, "started");
  EXPECT_EQ(log_.GetFileName(), (Dir() / "logs" / "kestserver20240131").string());
  EXPECT_TRUE(fs::exists(Dir() / "logs" / "kestserver20240131"));
}

TEST_F(ActivityLogTest, RelativeTemplateLandsInTheDataFolder) {
  log_.Configure(Domain("act%Y.log"));
  // Until the first write the name is still the raw template; writing fills in the year.
  EXPECT_EQ(log_.GetFileName(), "act%Y.log");
  log_.Write(kLogStatus, "x");
  EXPECT_EQ(log_.GetFileName(), "act2024.log");
  EXPECT_TRUE(fs::exists(Dir() / "act2024.log"));
}

TEST_F(ActivityLogTest, RollOverComparesTheWholePeriod) {
  struct Step {
    std::time_t at;
    const char* file;
  };
  // The template always contains day and hour, so a name shows when its file was begun, not when
  // the line was written. In daily mode a line at 11:00 therefore still goes to "-10". The step of
  // 366 days leads from 1 February 2024 to the same date in 2025, as 2024 is a leap year;
  // comparing just the day or the month would miss it.
  struct Row {
    int mode;
    std::vector<Step> steps;
  } rows[] = {
      // daily: same day later, next day, same day of the next year
      {2, {{kJan31, "d20240131-10"}, {kJan31 + kHour, "d20240131-10"},
           {kJan31 + kDay, "d20240201-10"}, {kJan31 + kDay + 366 * kDay, "d20250201-10"}}},
      // hourly: next hour, same hour of the next day
      {3, {{kJan31, "d20240131-10"}, {kJan31 + 30 * 60, "d20240131-10"},
           {kJan31 + kHour, "d20240131-11"}, {kJan31 + kHour + kDay, "d20240201-11"}}},
      // monthly: next month, same month of the next year
      {1, {{kJan31, "d20240131-10"}, {kJan31 + kDay, "d20240201-10"},
           {kJan31 + kDay + 366 * kDay, "d20250201-10"}}},
      // none: never a new file
      {0, {{kJan31, "d20240131-10"}, {kJan31 + 40 * kDay, "d20240131-10"}}},
  };
  for (const Row& row : rows) {
    // A new log for every mode, since a log keeps its current file name and period between writes.
    CActivityLog log([this] { return now_; });
    log.Configure(Domain((Dir() / ("m" + std::to_string(row.mode)) / "d%Y%m%d-%H").string(), row.mode));
    // The folder has to exist before the first write; configuring the log does not need it yet.
    fs::create_directory(Dir() / ("m" + std::to_string(row.mode)));
    for (const Step& step : row.steps) {
      // The clock is moved first, because the write is what decides on a new file.
      now_ = step.at;
      log.Write(kLogStatus, "line");
      EXPECT_EQ(fs::path(log.GetFileName()).filename(), step.file) << "mode " << row.mode;
    }
  }
}

TEST_F(ActivityLogTest, ExplicitFileTakesTheLineAndTheDomainFileStillRollsOver) {
  fs::create_directory(Dir() / "logs");
  log_.Configure(Domain((Dir() / "logs" / "act%d.log").string(), 2));
  log_.Write(kLogStatus, "domain line");
  // Built from the domain's current file name, act31.log, so the user's file bears the same day.
  const std::string userFile = MakeUserLogFileName(log_.GetFileName(), "bob", now_);
  EXPECT_EQ(userFile, (Dir() / "logs" / "act31.bob.log").string());
  log_.Write(kLogUploads, "bob's line", &userFile);
  // A day later the given file still takes the user's line, as roll-over does not apply to it. The
  // domain line after it must nevertheless begin act01.log.
  now_ += kDay;
  log_.Write(kLogUploads, "bob next day", &userFile);
  log_.Write(kLogStatus, "domain next day");
  EXPECT_EQ(FileText(Dir() / "logs" / "act31.log"), "[20240131 10:00:00] domain line\r\n");
  EXPECT_EQ(FileText(userFile), "[20240131 10:00:00] bob's line\r\n[20240201 10:00:00] bob next day\r\n");
  EXPECT_EQ(FileText(Dir() / "logs" / "act01.log"), "[20240201 10:00:00] domain next day\r\n");
}

TEST(MakeUserLogFileNameTest, UserNameIsInsertedAndCannotAddFoldersOrFields) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  struct Row {
    const char* base;
    const char* user;
    const char* name;
  } rows[] = {
      {"activity.log", "bob", "activity.bob.log"},
      {".log", "bob", ".log.bob.log"},
      {"activity", "bob", "activity.bob.log"},
      {"/var/log.d/activity", "bob", "/var/log.d/activity.bob.log"},
      {"/var/log/a.b.log", "bob", "/var/log/a.b.bob.log"},
      {"act%Y.log", "bob", "act2024.bob.log"},
      {"activity.log", "../../etc/x", "activity..._.._etc_x.log"},
      {"activity.log", "%Y%m", "activity._Y_m.log"},
      {"activity.log", "a\nb", "activity.a_b.log"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MakeUserLogFileName(row.base, row.user, kJan31), row.name) << row.base << " " << row.user;
  }
}

TEST_F(ActivityLogTest, SessionUserLogFileIsTheUsersOwnElseThePerUserFile) {
  struct Row {
    bool on;
    bool perUser;
    const char* userLog;
    const char* user;
    std::string file;
  };
  const std::string base = (Dir() / "act%d.log").string();
  // A log file of the user's own wins even with both switches off, and its date fields are filled
  // in. Otherwise the domain's log and its per-user switch must both be on.
  const Row rows[] = {
      {true, true, "", "bob", (Dir() / "act31.bob.log").string()},
      {true, true, "/logs/own%Y.log", "bob", "/logs/own2024.log"},
      {false, false, "/logs/own.log", "bob", "/logs/own.log"},
      {true, false, "", "bob", ""},
      {false, true, "", "bob", ""},
      {true, true, "", "", ""},
  };
  for (const Row& row : rows) {
    CSDomain domain = Domain(base);
    domain.activityLogOn = row.on ? 1 : 0;
    domain.perUserLog = row.perUser ? 1 : 0;
    log_.Configure(domain);
    EXPECT_EQ(SessionUserLogFile(log_, row.userLog, row.user, now_), row.file)
        << row.on << row.perUser << " " << row.userLog << " " << row.user;
  }
}

TEST_F(ActivityLogTest, RoutingSendsEachLineToItsPlaces) {
  WriteConfig("[Global]\r\nLogf=1\r\nLogfn=" + (Dir() / "sys.log").string() + "\r\n");
  auto store = OpenStore();
  store->LoadLogSettings();
  LogSink window;
  log_.Configure(Domain((Dir() / "act.log").string()));
  // A line with domain 3 goes to the window and the activity log; one with domain 0 goes to the
  // system log as well.
  RouteServerLogLine(&window, store.get(), 3, &log_, kLogStatus, "domain line");
  RouteServerLogLine(&window, store.get(), 0, &log_, kLogStatus, "no domain");
  CSDomain off = Domain((Dir() / "act.log").string());
  off.activityLogOn = 0;
  // With the activity log off, the next line goes to the system log instead, marked with its
  // domain as "[#4]". The null window gets nothing.
  log_.Configure(off);
  RouteServerLogLine(nullptr, store.get(), 4, &log_, kLogStatus, "activity log off");

  std::vector<std::string> posted;
  while (auto m = window.TryTake()) posted.push_back(std::to_string(m->wParam) + " " + m->msg->Text());
  // The message carries the domain number beside the text, and the third line is absent because it
  // was given no window.
  EXPECT_EQ(posted, (std::vector<std::string>{"3 domain line", "0 no domain"}));
  const std::string sys = FileText(Dir() / "sys.log");
  EXPECT_EQ(sys.find("domain line"), std::string::npos);
  EXPECT_NE(sys.find("] no domain\r\n"), std::string::npos);
  EXPECT_NE(sys.find("[#4] "), std::string::npos);
  const std::string act = FileText(Dir() / "act.log");
  EXPECT_NE(act.find("] domain line\r\n"), std::string::npos);
  EXPECT_NE(act.find("] no domain\r\n"), std::string::npos);
  EXPECT_EQ(act.find("activity log off"), std::string::npos);
}

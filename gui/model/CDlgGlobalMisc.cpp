/*
 * Edits settings kept in the store under "Global", among them a backup interval in days and a
 * flush interval in minutes. OnInitDialog reads them into members; OnOK checks the two intervals
 * and then writes everything in one update. That update also maintains "bkcfgdt", a time stamp
 * without a box, whose low values mark backups as off.
 */
#include "gui/model/CDlgGlobalMisc.h"

#include <algorithm>
#include <cctype>

#include "gui/model/DialogPrompter.h"
#include "store/CRegFuncSrvr.h"

namespace {

constexpr std::string_view kGlobal = "Global";
// "bkcfgdt" at or below this means that backups are off.
constexpr int32_t kBackupsOff = 1;

// Empty text passes, since all_of is true for an empty range, so an interval may be left blank.
// The cast matters because isdigit is undefined for negative char values.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

CDlgGlobalMisc::CDlgGlobalMisc(CRegFuncSrvr& store, DialogPrompter& prompter, DialogClock clock)
    : store_(store), prompter_(prompter), clock_(std::move(clock)) {}

void CDlgGlobalMisc::OnInitDialog() {
  commandLineLock = store_.ReadInt(kGlobal, "dclu", 0);
  backup = store_.ReadInt(kGlobal, "bkcfg", 0);
  // The intervals stay text in both directions, so a blank box is saved as blank and not as 0.
  backupDays = store_.ReadString(kGlobal, "bkcfgcnt");
  startupCommand = store_.ReadString(kGlobal, "cmd");
  flush = store_.ReadInt(kGlobal, "dbf", 0);
  flushMinutes = store_.ReadString(kGlobal, "dbfm");
}

bool CDlgGlobalMisc::OnOK() {
  if (!AllDigits(backupDays)) {
    prompter_.Message("\"Backup configuration every\" takes a number of days (digits only).");
    return false;
  }
  if (!AllDigits(flushMinutes)) {
    prompter_.Message("\"Flush DB every\" takes a number of minutes (digits only).");
    return false;
  }
  const bool saved = store_.UpdateConfig([&] {
    // Read inside the update, so the decision rests on the stamp at saving time and not at opening
    // time.
    const int32_t last = store_.ReadInt(kGlobal, "bkcfgdt", 0);
    bool written = true;
    if (backup == 0) {
      written = store_.WriteInt(kGlobal, "bkcfgdt", kBackupsOff);
    } else if (last <= kBackupsOff) {
      // Backups are being switched on, so the stamp starts at the present time. A stamp above 1 is
      // kept, and saving the dialog again does not reset it.
      written = store_.WriteInt(kGlobal, "bkcfgdt", static_cast<int32_t>(clock_()));
    }
    // The first failed write skips the rest and makes the update report failure.
    return written && store_.WriteInt(kGlobal, "dclu", commandLineLock) &&
           store_.WriteInt(kGlobal, "bkcfg", backup) &&
           store_.WriteString(kGlobal, "bkcfgcnt", backupDays) &&
           store_.WriteString(kGlobal, "cmd", startupCommand) &&
           store_.WriteInt(kGlobal, "dbf", flush) &&
           store_.WriteString(kGlobal, "dbfm", flushMinutes);
  });
  if (!saved) {
    // The interval boxes hold nothing but digits by now, which leaves the startup command as the
    // text that can be refused.
    const std::string why = store_.LastFileError();
    prompter_.Message(why.empty() ? "The settings could not be saved: \"Startup command\" holds a "
                                    "character the configuration file cannot keep."
                                  : "The configuration could not be saved: " + why);
  }
  return saved;
}

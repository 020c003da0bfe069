#pragma once

#include <string>

#include "gui/model/DialogClock.h"

class CRegFuncSrvr;
class DialogPrompter;

// "Miscellaneous" of the global settings: the command-line lock "dclu", configuration backups
// ("bkcfg", every "bkcfgcnt" days), the periodic store flush ("dbf", every "dbfm" minutes) and
// the start-up command "cmd", all of section "Global".
class CDlgGlobalMisc {
public:
  CDlgGlobalMisc(CRegFuncSrvr& store, DialogPrompter& prompter, DialogClock clock = SystemNow);

  // Loads the six values.
  void OnInitDialog();
  // Days and minutes must be digits. Writes the six values and "bkcfgdt" (1 with backups off; the
  // current time when backups are on but were off) and saves; false, with a message, when a box
  // is refused or the save failed.
  [[nodiscard]] bool OnOK();

  int commandLineLock = 0;
  int backup = 0;
  int flush = 0;
  std::string backupDays;
  std::string startupCommand;
  std::string flushMinutes;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  DialogClock clock_;
};

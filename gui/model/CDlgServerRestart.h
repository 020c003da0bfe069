#pragma once

#include <string>

class CRegFuncSrvr;
class DialogPrompter;

// " Server restart options": what follows a crash ("rbt": 1 reboot, 2 restart the server), the
// hidden notify flag "rbtm" and the service host's restart attempts (machine value "rscnt").
class CDlgServerRestart {
public:
  static constexpr int kReboot = 1;
  static constexpr int kRestart = 2;
  static constexpr long kMaxAttempts = 100;

  CDlgServerRestart(CRegFuncSrvr& store, DialogPrompter& prompter);

  void OnInitDialog();
  // A click on "Reboot" (1) or "Restart Service" (2).
  void SetMode(int chosen) { mode = chosen; }
  // Writes and saves "rbt" and "rbtm", sets "dbr" and stores the attempts: 0 for text that is not
  // a number from 0 to 100. False, with a message, when the save failed.
  [[nodiscard]] bool OnOK();

  // The attempts a text stands for.
  [[nodiscard]] static long Attempts(const std::string& text);

  // "rbtm", written back as loaded (nothing edits it).
  int notify = 0;
  int mode = 0;
  std::string attempts;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
};

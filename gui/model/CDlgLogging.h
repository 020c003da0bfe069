#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CRegFuncSrvr;
class DialogPrompter;

// The log options ("Logging Options"): roll-over period, file name template, local time and, when
// the opener offers it, one log per user. Used for the system log (from the global settings) and
// for a domain's log (from CDlgLogOpt).
class CDlgLogging {
public:
  // Periods: 0 none, 1 monthly, 2 daily, 3 hourly.
  static constexpr int32_t kPeriods = 3;
  // The template proposed in the data folder when none is set.
  static constexpr const char* kProposedTemplate = "%Y%m%d.log";
  // The longest system log template ("Logos").
  static constexpr size_t kMaxSystemTemplateChars = 4095;

  explicit CDlgLogging(size_t maxTemplateChars) : maxTemplateChars_(maxTemplateChars) {}

  // Proposes a template when it is empty and checks the box of the current period.
  void OnInitDialog();
  // A click on period box `period` (1 to 3), after the boxes were read: the period becomes
  // `period` even when the click cleared its box; the other two boxes are cleared.
  void OnPeriod(int32_t period);
  // OK: false (after a message naming the field) keeps the dialog open.
  [[nodiscard]] bool OnOK(DialogPrompter& prompter) const;

  // The system log's "Logo", "Logos" and "LogNoGMT" of "Global".
  void LoadSystemLog(CRegFuncSrvr& store);
  // Writes them, saves the configuration and sets "dbr"; false (after a message) when not saved.
  bool SaveSystemLog(CRegFuncSrvr& store, DialogPrompter& prompter) const;

  int32_t period = 0;
  bool offerPerUser = false;
  std::string fileTemplate;
  int localTime = 0;
  int perUser = 0;
  // The check boxes of the periods, 1 to 3.
  int periodBoxes[kPeriods] = {0, 0, 0};

private:
  size_t maxTemplateChars_;
};

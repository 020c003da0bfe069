#pragma once

#include <filesystem>

class CDlgBanAllow;
class DialogPrompter;

// The other options of the access rules ("Other options"): import of rules from a text file and
// "Delete all", both on the rules dialog's rows (saved when that dialog saves). The ban lists and
// the reverse look-up are dialogs of their own, opened by the widget.
class CDlgBanOther {
public:
  static constexpr const char* kImportFilter = "All files (*)";
  // Refused lines named in the import's report; the rest are counted only.
  static constexpr size_t kReportedLines = 10;

  CDlgBanOther(CDlgBanAllow& rules, DialogPrompter& prompter);

  // Asks for a file and imports it.
  void OnImport();
  // Each line "first,second" gives the rule "first-second" ("first" without a second field) in
  // the rules dialog's mode; lines with an empty first field are skipped. Reports the rules added
  // and the lines refused.
  void ImportFile(const std::filesystem::path& file);
  // "Delete all rules?"; Yes empties the rules dialog's list.
  void OnDeleteAll();

private:
  CDlgBanAllow& rules_;
  DialogPrompter& prompter_;
};

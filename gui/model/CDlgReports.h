#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/model/ListRows.h"

class CRegFuncSrvr;
class CSUser;
class DialogPrompter;

// The user report ("Reporting"): for the first selected domain, one comma-separated line per user
// with the selected fields, written to a new file in the user's temporary folder and opened.
class CDlgReports {
public:
  // Opens a written report (the desktop's viewer); tests replace it.
  using FileOpener = std::function<void(const std::string& path)>;

  struct Field {
    const char* name;
    const char* tag;
  };
  static constexpr Field kFields[] = {{"Username", "User"},
                                      {"Home directory", "Hm"},
                                      {"Create date", "cd"},
                                      {"Last login", "llg"},
                                      {"Total logins", "tlg"}};
  // The report's first bytes: the UTF-8 byte order mark.
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

  CDlgReports(CRegFuncSrvr& store, DialogPrompter& prompter, FileOpener opener);

  // One row per domain that loads: name, address, creation date, status; the id.
  void OnInitDialog();
  [[nodiscard]] const std::vector<ListRow>& DomainRows() const { return domainRows_; }
  void SelectDomains(std::vector<int> rows);
  // Rows of kFields.
  void SelectFields(std::vector<int> rows);

  // The report of the selection: a line per user ending with CR LF.
  [[nodiscard]] std::string ReportText();
  // "Run": writes the report file and opens it; a file that cannot be made is reported.
  void OnRun();

  int useSystemDate = 0;

private:
  [[nodiscard]] std::string Value(const CSUser& user, std::string_view tag) const;
  [[nodiscard]] std::string TimeText(int64_t seconds) const;

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  FileOpener opener_;
  std::vector<ListRow> domainRows_;
  std::vector<int> domains_;
  std::vector<int> fields_;
};

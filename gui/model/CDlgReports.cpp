/*
 * Builds a comma-separated report of one domain's users and hands it to an opener as a new
 * temporary file. OnInitDialog loads the domain rows, and the two Select methods keep valid row
 * positions from which ReportText works. Users are read afresh from the store at each run, so the
 * report can differ from one run to the next.
 */
#include "gui/model/CDlgReports.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "gui/model/DialogPrompter.h"
#include "platform/AtomicFile.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "text/TimeText.h"

namespace {

// Sorted rows below `count`.
std::vector<int> ValidRows(std::vector<int> rows, size_t count) {
  // Drops rows outside 0 to count - 1, so the indexing done later needs no check. Duplicates stay,
  // so a field row given twice yields two columns.
  std::erase_if(rows, [&](int row) { return row < 0 || row >= static_cast<int>(count); });
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A value as one CSV field (RFC 4180): quoted, with quotes doubled, when it holds a comma, a
// quote or a line break.
std::string CsvField(const std::string& value) {
  // The value a"b comes out as "a""b"; a value without these characters, the empty one included,
  // goes out unquoted.
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

CDlgReports::CDlgReports(CRegFuncSrvr& store, DialogPrompter& prompter, FileOpener opener)
    : store_(store), prompter_(prompter), opener_(std::move(opener)) {}

void CDlgReports::OnInitDialog() {
  domainRows_.clear();
  for (const long id : store_.RecordIds("Domains")) {
    CSDomain domain;
    domain.id = static_cast<uint32_t>(id);
    if (!store_.LoadDomain(domain)) continue;
    ListRow row;
    row.id = id;
    row.texts = {domain.name};
    SetDomainRowTexts(row, domain);
    domainRows_.push_back(std::move(row));
  }
  // The selection holds positions in the rows just rebuilt, so old ones could name another domain
  // or lie past the end.
  domains_.clear();
}

void CDlgReports::SelectDomains(std::vector<int> rows) {
  domains_ = ValidRows(std::move(rows), domainRows_.size());
}

void CDlgReports::SelectFields(std::vector<int> rows) {
  fields_ = ValidRows(std::move(rows), std::size(kFields));
}

std::string CDlgReports::TimeText(int64_t seconds) const {
  // A zero time shows as one blank rather than as the first day of 1970.
  if (seconds == 0) return " ";
  return useSystemDate != 0 ? FormatUnixTimeLocal(seconds) : FormatListDate(seconds, "%B %d %Y");
}

std::string CDlgReports::Value(const CSUser& user, std::string_view tag) const {
  if (tag == "User") return user.name;
  if (tag == "Hm") return user.home;
  if (tag == "cd") return TimeText(user.created);
  if (tag == "llg") return TimeText(user.lastLogin);
  // Of the kFields tags, only "tlg" gets this far.
  return std::to_string(user.loginCount);
}

std::string CDlgReports::ReportText() {
  if (domains_.empty()) return {};
  // The selection is sorted, so this is the topmost selected domain, not the first one clicked.
  const auto domainId = static_cast<uint32_t>(domainRows_[domains_.front()].id);
  std::string text;
  for (const long id : store_.UserIds(domainId)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId);
    if (!store_.LoadUser(user)) continue;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) text += ',';
      text += CsvField(Value(user, kFields[fields_[i]].tag));
    }
    // With no field selected, a user still gives an empty line.
    text += "\r\n";
  }
  return text;
}

void CDlgReports::OnRun() {
  const std::string bytes = std::string(kByteOrderMark) + ReportText();
  const std::filesystem::path folder = platform::TemporaryFolder();
  std::filesystem::path file;
  if (const int error = platform::WriteNewUniqueFile(folder, "TXT", ".TXT", bytes, file);
      error != 0) {
    prompter_.Message("The report file could not be created in " + folder.string() + ": " +
                      std::generic_category().message(error));
    return;
  }
  if (opener_) opener_(file.string());
}

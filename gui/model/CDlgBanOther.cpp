/*
 * Reads a text file line by line into the rules dialog's rows through AddRule and counts what that
 * refuses, or empties the rows after a question; nothing is stored here.
 */
#include "gui/model/CDlgBanOther.h"

#include <fstream>
#include <string>

#include "gui/model/CDlgBanAllow.h"
#include "gui/model/DialogPrompter.h"

CDlgBanOther::CDlgBanOther(CDlgBanAllow& rules, DialogPrompter& prompter)
    : rules_(rules), prompter_(prompter) {}

void CDlgBanOther::OnImport() {
  if (const std::optional<std::string> file = prompter_.ChooseFile(kImportFilter))
    ImportFile(*file);
}

void CDlgBanOther::ImportFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    prompter_.Message("Can't open " + file.string());
    return;
  }
  size_t added = 0;
  size_t refused = 0;
  std::string named;
  for (std::string line; std::getline(in, line);) {
    // The file is read in binary mode, so a CRLF ending leaves a '\r' to drop.
    if (line.ends_with('\r')) line.pop_back();
    const size_t comma = line.find(',');
    const std::string first = line.substr(0, comma);
    if (first.empty()) continue;
    const std::string second = comma == std::string::npos ? "" : line.substr(comma + 1);
    if (rules_.AddRule(second.empty() ? first : first + '-' + second)) {
      ++added;
      continue;
    }
    // An eleventh refused line is counted but not named, and the report then ends in "...".
    if (++refused <= kReportedLines) named += "\n" + line;
  }
  std::string report =
      "Rules added: " + std::to_string(added) + ", lines refused: " + std::to_string(refused);
  if (refused > 0) report += named + (refused > kReportedLines ? "\n..." : "");
  prompter_.Message(report);
}

void CDlgBanOther::OnDeleteAll() {
  if (prompter_.AskYesNo("Delete all rules?")) rules_.DeleteAll();
}

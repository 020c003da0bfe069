/*
 * Edits an algorithm list stored as a string of letters, where 'A' is table row 0, 'B' row 1 and
 * so on. Opening decodes the letters into rows, and adding, deleting and clearing change just
 * those rows. OK encodes them back into the caller's string, which is held by reference and has to
 * outlive this object.
 */
#include "gui/model/CDlgSSHAlgorithms.h"

#include <strings.h>
#include <algorithm>

#include "gui/model/DialogPrompter.h"

CDlgSSHAlgorithms::CDlgSSHAlgorithms(const SshAlgorithmKind& kind, DialogPrompter& prompter,
                                     std::string& code, Picker picker)
    : kind_(kind), prompter_(prompter), code_(code), picker_(std::move(picker)) {}

void CDlgSSHAlgorithms::OnInitDialog() {
  openedEmpty_ = code_.empty();
  rows_.clear();
  selected_.clear();
  const size_t count = kind_.table().size();
  for (const char letter : code_) {
    // With a table of 5 rows, 'F' gives 5 and is skipped, as is a character below 'A'.
    if (letter < 'A' || static_cast<size_t>(letter - 'A') >= count) continue;
    rows_.push_back(letter - 'A');
  }
}

const char* CDlgSSHAlgorithms::DisplayName(int row) const {
  return kind_.table()[static_cast<size_t>(row)].displayName;
}

bool CDlgSSHAlgorithms::Shows(int row) const {
  // Compares display names without regard to case, so two table rows that share a name count as
  // one entry.
  return std::any_of(rows_.begin(), rows_.end(), [&](int shown) {
    return strcasecmp(DisplayName(shown), DisplayName(row)) == 0;
  });
}

void CDlgSSHAlgorithms::OnAdd() {
  std::vector<int> picked;
  if (!picker_ || !picker_(picked)) return;
  for (const int row : picked) {
    if (!Shows(row)) rows_.push_back(row);
  }
}

void CDlgSSHAlgorithms::OnDelete() {
  std::vector<int> entries = selected_;
  // Highest position first, since an erase shifts the later entries down: taking 1 and then 3
  // would remove the entries first at 1 and 4.
  std::sort(entries.rbegin(), entries.rend());
  for (const int entry : entries) {
    if (entry >= 0 && entry < static_cast<int>(rows_.size())) rows_.erase(rows_.begin() + entry);
  }
  selected_.clear();
}

void CDlgSSHAlgorithms::OnClear() {
  if (!prompter_.AskYesNo(kind_.clearQuestion, "")) return;
  rows_.clear();
  selected_.clear();
}

void CDlgSSHAlgorithms::OnOK() {
  // For such a kind, a code that was empty on opening is left untouched when the list now starts
  // with row 0.
  if (kind_.firstRowKeepsEmpty && openedEmpty_ && !rows_.empty() && rows_.front() == 0) return;
  code_.clear();
  for (const int row : rows_) code_ += static_cast<char>('A' + row);
}

/*
 * Edits a working copy of the opener's entries: OnInitDialog splits them into rows, the handlers
 * change only the rows, and OnOK writes them back. Without OnOK the opener's list stays untouched,
 * and it must outlive this object, which holds a reference.
 */
#include "gui/model/CDlgVirtual.h"

#include "gui/model/DialogPrompter.h"

CDlgVirtual::CDlgVirtual(DialogPrompter& prompter, std::vector<std::string>& entries,
                         EntryEditor editor)
    : prompter_(prompter), entries_(entries), editor_(std::move(editor)) {}

void CDlgVirtual::OnInitDialog() {
  rows_.clear();
  for (const std::string& entry : entries_) {
    const size_t first = entry.find(',');
    // A missing first comma is passed on as npos, so the single test below covers both commas.
    // "docs,/srv/docs/,/pub/" gives "docs", "/srv/docs/" and "/pub/".
    const size_t second = first == std::string::npos ? first : entry.find(',', first + 1);
    if (second == std::string::npos || rows_.size() >= kMaxRows) continue;
    rows_.push_back({entry.substr(0, first), entry.substr(first + 1, second - first - 1),
                     entry.substr(second + 1)});
  }
  Select(-1);
}

void CDlgVirtual::Select(int row) {
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

void CDlgVirtual::OnAdd() {
  CDlgVirtSettings entry;
  if (!editor_ || !editor_(entry)) return;
  if (rows_.size() >= kMaxRows) {
    prompter_.Message("Max virtual paths reached");
    return;
  }
  rows_.push_back(entry);
}

void CDlgVirtual::OnEdit() {
  if (selected_ < 0 || !editor_) return;
  // The editor works on a copy, so a cancelled dialog leaves the row unchanged.
  CDlgVirtSettings entry = rows_[selected_];
  if (editor_(entry)) rows_[selected_] = entry;
}

void CDlgVirtual::OnDelete() {
  if (selected_ < 0) return;
  rows_.erase(rows_.begin() + selected_);
  selected_ = -1;
}

void CDlgVirtual::OnOK() {
  entries_.clear();
  for (const CDlgVirtSettings& row : rows_) entries_.push_back(row.Entry());
}

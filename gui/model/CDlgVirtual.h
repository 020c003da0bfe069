#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/model/CDlgVirtSettings.h"
#include "records/CSDomain.h"

class DialogPrompter;

// A domain's virtual paths ("Virtual Paths"): Add, Edit and Delete of rows; OK rebuilds the
// opener's entries from the rows.
class CDlgVirtual {
public:
  static constexpr size_t kMaxRows = CSDomain::kMaxVirtualPaths;

  // Runs the entry dialog; true when it ended with OK.
  using EntryEditor = std::function<bool(CDlgVirtSettings& entry)>;

  CDlgVirtual(DialogPrompter& prompter, std::vector<std::string>& entries, EntryEditor editor);

  // One row per entry with two commas, split at the first two.
  void OnInitDialog();
  [[nodiscard]] const std::vector<CDlgVirtSettings>& Rows() const { return rows_; }
  [[nodiscard]] int Selected() const { return selected_; }
  void Select(int row);

  void OnAdd();
  // Changes the selected row.
  void OnEdit();
  void OnDelete();
  void OnOK();

private:
  DialogPrompter& prompter_;
  std::vector<std::string>& entries_;
  EntryEditor editor_;
  std::vector<CDlgVirtSettings> rows_;
  int selected_ = -1;
};

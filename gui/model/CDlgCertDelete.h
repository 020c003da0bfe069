#pragma once

#include <string>
#include <vector>

class DialogPrompter;

// "Self signed certificates": the certificates of the local machine's "MY", by name; Select picks
// one, Delete removes one. Each row holds its certificate's thumbprint.
class CDlgCertDelete {
public:
  struct Row {
    std::string name;
    std::string thumbprint;
  };

  explicit CDlgCertDelete(DialogPrompter& prompter) : prompter_(prompter) {}

  // Lists the certificates sorted by name; false (after "No permission to access certificates")
  // when the store cannot be opened: the dialog closes.
  [[nodiscard]] bool OnInitDialog();
  [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
  [[nodiscard]] int Selected() const { return selected_; }
  void Select(int row);

  // Asks, deletes the selected certificate and lists again.
  void OnDelete();
  // True when the selected certificate is still there: it is chosen and the dialog ends with OK.
  [[nodiscard]] bool OnSelect();

  // Set by Select.
  int found = 0;
  std::string chosenName;

private:
  [[nodiscard]] bool Fill();

  DialogPrompter& prompter_;
  std::vector<Row> rows_;
  int selected_ = -1;
};

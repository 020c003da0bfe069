#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/model/SshAlgorithmKinds.h"

class DialogPrompter;

// One algorithm list of the SSH/SFTP settings (key exchange "CDlgSSHDHkeys", host key algorithms
// "CDlgSSHHostKeys", ciphers "CDlgCiphersSSH", MACs "CDlgSSHhmac"): the rows of a letter code in
// order, "&Add" through the picker, "&Delete", "&Clear"; OK gives the opener the new code.
class CDlgSSHAlgorithms {
public:
  // Runs the picker; true when it ended with "Select", the chosen rows in `rows`.
  using Picker = std::function<bool(std::vector<int>& rows)>;

  CDlgSSHAlgorithms(const SshAlgorithmKind& kind, DialogPrompter& prompter, std::string& code,
                    Picker picker);

  // One entry per letter of the code that names a row of the table.
  void OnInitDialog();
  // The rows shown, in list order.
  [[nodiscard]] const std::vector<int>& Rows() const { return rows_; }
  [[nodiscard]] const char* DisplayName(int row) const;
  // The selected entries (list positions).
  void Select(std::vector<int> entries) { selected_ = std::move(entries); }

  // Appends each picked row the list does not show yet.
  void OnAdd();
  void OnDelete();
  void OnClear();
  void OnOK();

private:
  [[nodiscard]] bool Shows(int row) const;

  const SshAlgorithmKind& kind_;
  DialogPrompter& prompter_;
  std::string& code_;
  Picker picker_;
  std::vector<int> rows_;
  std::vector<int> selected_;
  bool openedEmpty_ = false;
};

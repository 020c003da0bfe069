#pragma once

#include <vector>

#include "gui/model/SshAlgorithmKinds.h"

// The picker of an algorithm list ("CDlgSSHDHKeysSelect", "CDlgSSHHostKeySelect",
// "CDlgCipherSSHSelect", "CDlgSSHhmacSelect"): every row of the table; "Select" takes the chosen
// ones in table order.
class CDlgSSHAlgorithmSelect {
public:
  explicit CDlgSSHAlgorithmSelect(const SshAlgorithmKind& kind) : kind_(kind) {}

  // `entries`: the selected list positions, which are the rows.
  void OnSelect(std::vector<int> entries);

  std::vector<int> chosen;

private:
  const SshAlgorithmKind& kind_;
};

#pragma once

#include <string>
#include <vector>

// The size of a host key ("Properties"): an editable choice of sizes, for RSA and DSA keys or,
// with `ec`, for ECDSA curves.
class CDlgCertSSHProps {
public:
  [[nodiscard]] std::vector<std::string> Entries() const;
  // The first entry that begins with the size text (letter case ignored); -1 for none.
  [[nodiscard]] int InitialEntry() const;
  // OK with the box's text: a text that is not empty becomes the size text.
  void OnOK(const std::string& boxText);

  std::string label = "Bits";
  std::string sizeText;
  int ec = 0;
};

/*
 * Offers the key sizes for one kind of key and finds the entry matching the current size text.
 */
#include "gui/model/CDlgCertSSHProps.h"

#include <strings.h>

std::vector<std::string> CDlgCertSSHProps::Entries() const {
  if (ec != 0) return {"256", "384", "521"};
  return {"1024", "2048", "4096"};
}

int CDlgCertSSHProps::InitialEntry() const {
  const std::vector<std::string> entries = Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // An empty sizeText compares zero characters and so matches entry 0.
    if (strncasecmp(entries[i].c_str(), sizeText.c_str(), sizeText.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void CDlgCertSSHProps::OnOK(const std::string& boxText) {
  if (!boxText.empty()) sizeText = boxText;
}

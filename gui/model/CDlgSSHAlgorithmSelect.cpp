/*
 * Turns the selected list positions into table rows in ascending order, dropping those outside the
 * table.
 */
#include "gui/model/CDlgSSHAlgorithmSelect.h"

#include <algorithm>

void CDlgSSHAlgorithmSelect::OnSelect(std::vector<int> entries) {
  std::sort(entries.begin(), entries.end());
  chosen.clear();
  const int count = static_cast<int>(kind_.table().size());
  for (const int entry : entries) {
    if (entry >= 0 && entry < count) chosen.push_back(entry);
  }
}

/*
 * Lets the user pick a folder, keeping the old text on cancel, and accepts only a path that starts
 * with "/".
 */
#include "gui/model/CDlgCertPath.h"

#include <optional>

#include "gui/model/DialogPrompter.h"

void CDlgCertPath::OnBrowse(DialogPrompter& prompter) {
  if (const std::optional<std::string> chosen = prompter.ChooseFolder(folder)) folder = *chosen;
}

bool CDlgCertPath::OnOK(DialogPrompter& prompter) const {
  if (!folder.empty() && folder.front() == '/') return true;
  prompter.Message("\"Path\" must be a full folder path (starting with \"/\").");
  return false;
}

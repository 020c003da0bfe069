#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/admin/Prompter.h"

// The questions, messages and file or folder choices of the windows and dialogs. The GUI answers
// them with message boxes and file dialogs; tests answer them by script.
class DialogPrompter : public Prompter {
public:
  // The information prompt with a "Don't ask again" box (CDlgPrompt): nullopt when cancelled,
  // else whether the box was checked.
  virtual std::optional<bool> AskDontAskAgain(std::string_view text) = 0;
  // A folder, starting at `start` when it is not empty; nullopt when none was chosen.
  virtual std::optional<std::string> ChooseFolder(std::string_view start) = 0;
  // A file through a file-open dialog with the name filter `filter` ("Executable file (*)").
  virtual std::optional<std::string> ChooseFile(std::string_view filter) = 0;
  // A file to write through a save-file dialog that asks before an existing file is replaced.
  virtual std::optional<std::string> ChooseSaveFile(std::string_view filter) = 0;
};

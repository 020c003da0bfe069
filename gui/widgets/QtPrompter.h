#pragma once

#include <QWidget>

#include "gui/model/DialogPrompter.h"

// The prompter of the GUI: message boxes, the "Don't ask again" prompt and file dialogs over
// `parent`. Used on the GUI thread only.
class QtPrompter : public DialogPrompter {
public:
  explicit QtPrompter(QWidget* parent = nullptr) : parent_(parent) {}

  void Message(std::string_view text, std::string_view caption) override;
  bool AskYesNo(std::string_view text, std::string_view caption) override;
  std::optional<bool> AskDontAskAgain(std::string_view text) override;
  std::optional<std::string> ChooseFolder(std::string_view start) override;
  std::optional<std::string> ChooseFile(std::string_view filter) override;
  std::optional<std::string> ChooseSaveFile(std::string_view filter) override;

private:
  QWidget* parent_;
};

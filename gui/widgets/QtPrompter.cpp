/*
 * Answers the application's questions with modal Qt dialogs, so each call blocks until the user
 * responds. Texts are converted to Qt strings on the way in and chosen paths back to UTF-8 on the
 * way out, with a cancelled choice returned as an empty optional.
 */
#include "gui/widgets/QtPrompter.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "gui/model/CDlgPrompt.h"
#include "gui/widgets/CDlgPromptWidget.h"
#include "gui/widgets/QtText.h"

namespace {

// An empty caption falls back to the application name, which is read at each call.
QString Caption(std::string_view caption) {
  return caption.empty() ? QCoreApplication::applicationName() : ToQ(caption);
}

}  // namespace

void QtPrompter::Message(std::string_view text, std::string_view caption) {
  QMessageBox::information(parent_, Caption(caption), ToQ(text));
}

bool QtPrompter::AskYesNo(std::string_view text, std::string_view caption) {
  return QMessageBox::question(parent_, Caption(caption), ToQ(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<bool> QtPrompter::AskDontAskAgain(std::string_view text) {
  CDlgPrompt prompt{std::string(text), 0};
  CDlgPromptWidget dialog(prompt, parent_);
  // Cancelling is tested first, so a ticked box counts only when the prompt was accepted. Callers
  // must tell three results apart: nullopt, false and true.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return prompt.dontAskAgain != 0;
}

std::optional<std::string> QtPrompter::ChooseFolder(std::string_view start) {
  const QString folder = QFileDialog::getExistingDirectory(parent_, QString(), ToQ(start));
  // Qt reports a cancelled dialog as an empty string.
  if (folder.isEmpty()) return std::nullopt;
  return FromQ(folder);
}

std::optional<std::string> QtPrompter::ChooseFile(std::string_view filter) {
  const QString file = QFileDialog::getOpenFileName(parent_, QString(), QString(), ToQ(filter));
  if (file.isEmpty()) return std::nullopt;
  return FromQ(file);
}

std::optional<std::string> QtPrompter::ChooseSaveFile(std::string_view filter) {
  const QString file = QFileDialog::getSaveFileName(parent_, QString(), QString(), ToQ(filter));
  if (file.isEmpty()) return std::nullopt;
  return FromQ(file);
}

/*
 * Edits one virtual path and turns it into its stored, comma-joined form. OnOK shows the first
 * error Check finds, and Check measures the result of Entry, so the limit applies to the text that
 * is really stored.
 */
#include "gui/model/CDlgVirtSettings.h"

#include <optional>

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "text/PathHelpers.h"

namespace {

void Choose(DialogPrompter& prompter, std::string& member) {
  // A cancelled choice gives no value and leaves the member as it was.
  if (const std::optional<std::string> folder = prompter.ChooseFolder(member)) member = *folder;
}

}  // namespace

void CDlgVirtSettings::ChoosePath(DialogPrompter& prompter) {
  Choose(prompter, path);
}

void CDlgVirtSettings::ChooseMapped(DialogPrompter& prompter) {
  Choose(prompter, mapped);
}

std::string CDlgVirtSettings::Check() const {
  struct Field {
    const char* label;
    const std::string& text;
  };
  // The mapped path is exempt from both tests: it may be empty, and as the last part it may hold
  // commas, since readers split at the first two.
  for (const Field& field : {Field{"Name", name}, Field{"Physical Path", path}}) {
    const std::string quoted = "\"" + std::string(field.label) + "\"";
    if (field.text.empty()) return quoted + " must not be empty.";
    if (field.text.find(',') != std::string::npos) return quoted + " must not hold a comma.";
  }
  for (const Field& field :
       {Field{"Name", name}, Field{"Physical Path", path}, Field{"Mapped Path", mapped}}) {
    if (std::string error = CheckFieldText(field.label, field.text, kMaxEntryChars); !error.empty())
      return error;
  }
  // Fields that fit singly can still be too long together: three of 2000 characters pass above but
  // exceed 4095 here.
  if (Entry().size() > kMaxEntryChars) {
    return "The virtual path is longer than " + std::to_string(kMaxEntryChars) + " characters.";
  }
  return {};
}

bool CDlgVirtSettings::OnOK(DialogPrompter& prompter) const {
  const std::string error = Check();
  if (error.empty()) return true;
  prompter.Message(error);
  return false;
}

std::string CDlgVirtSettings::Entry() const {
  return name + "," + NormalizeDirPathStr(path) + "," + NormalizeDirPathStr(mapped);
}

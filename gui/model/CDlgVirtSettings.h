#pragma once

#include <string>

class DialogPrompter;

// One virtual path ("Virtual Path settings"): its name, the physical folder and the folder it is
// mapped to. The stored entry joins the three with commas, so name and physical path hold none.
class CDlgVirtSettings {
public:
  static constexpr size_t kMaxEntryChars = 4095;

  // "..." of the physical and of the mapped path: a folder chosen through `prompter`.
  void ChoosePath(DialogPrompter& prompter);
  void ChooseMapped(DialogPrompter& prompter);
  // OK: false (after a message naming the field) keeps the dialog open.
  [[nodiscard]] bool OnOK(DialogPrompter& prompter) const;
  [[nodiscard]] std::string Check() const;
  // The stored entry: "name,path/,mapped/".
  [[nodiscard]] std::string Entry() const;

  std::string name;
  std::string path;
  std::string mapped;
};

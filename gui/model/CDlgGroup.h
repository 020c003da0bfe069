#pragma once

#include <array>
#include <cstddef>

#include "gui/model/CGroupPropsGeneral.h"
#include "gui/model/CUserPropsPerms.h"

class CSGroup;
class DialogPrompter;

// The group dialog ("Group Properties"): the General page and the Permissions page over one group
// record. As in the user dialog, only shown pages save, and only when all pass their checks.
class CDlgGroup {
public:
  enum Page : size_t { kGeneral, kPermissions, kPageCount };
  static constexpr std::array<const char*, kPageCount> kPageNames{"Group", "Permissions"};

  CDlgGroup(DialogPrompter& prompter, CSGroup& group) : prompter_(prompter), group_(group) {}

  void OnInitDialog();
  void PageShown(Page page) { shown_[page] = true; }
  [[nodiscard]] bool HasWindow(Page page) const { return shown_[page]; }
  [[nodiscard]] bool OnOK();
  [[nodiscard]] DialogPrompter& Prompts() { return prompter_; }

  CGroupPropsGeneral general;
  CUserPropsPerms perms{true};

private:
  DialogPrompter& prompter_;
  CSGroup& group_;
  std::array<bool, kPageCount> shown_{};
};

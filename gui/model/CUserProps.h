#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <functional>

#include "gui/model/CUserPropsGeneral.h"
#include "gui/model/CUserPropsMisc.h"
#include "gui/model/CUserPropsPerms.h"
#include "gui/model/CUserPropsScript.h"
#include "gui/model/CUserPropsSecurity.h"

class CRegFuncSrvr;
class CSUser;
class DialogPrompter;

// The user dialog ("User Details"): five pages over one user record. Only the pages that were
// shown save into the record, and only when every one of them passes its checks; the opener
// saves the record.
class CUserProps {
public:
  enum Page : size_t { kGeneral, kPermissions, kMisc, kScript, kSecurity, kPageCount };
  static constexpr std::array<const char*, kPageCount> kPageNames{
      "General", "Permissions", "Miscellaneous", "Scripts/Commands", "Security"};

  CUserProps(CRegFuncSrvr& store, DialogPrompter& prompter, CSUser& user, bool newUser,
             std::function<std::time_t()> clock = {});

  // Loads every page; the General page is the one shown.
  void OnInitDialog();
  // A page gets its window the first time it is selected.
  void PageShown(Page page) { shown_[page] = true; }
  [[nodiscard]] bool HasWindow(Page page) const { return shown_[page]; }

  // OK: false (after a message naming the field) keeps the dialog open and the record as it was.
  [[nodiscard]] bool OnOK();

  [[nodiscard]] CRegFuncSrvr& Store() { return store_; }
  [[nodiscard]] DialogPrompter& Prompts() { return prompter_; }

  CUserPropsGeneral general;
  CUserPropsPerms perms{false};
  CUserPropsMisc misc;
  CUserPropsScript script;
  CUserPropsSecurity security;

private:
  // The first check of a shown page that fails, else empty.
  [[nodiscard]] std::string CheckPages() const;
  // A new user's name: one folder name, not yet used in the domain.
  [[nodiscard]] std::string CheckNewName() const;

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  CSUser& user_;
  bool newUser_;
  std::function<std::time_t()> clock_;
  std::array<bool, kPageCount> shown_{};
};

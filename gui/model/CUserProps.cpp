/*
 * Moves one user record through the five pages: OnInitDialog copies the record into every page,
 * and OnOK checks the pages and then copies them back. The shown_ flags decide which pages take
 * part, so a page that was not opened leaves its part of the record alone. The pages write
 * straight into the caller's record, so each check has to pass before the first Save.
 */
#include "gui/model/CUserProps.h"

#include "accounts/UserNames.h"
#include "gui/model/DialogPrompter.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

CUserProps::CUserProps(CRegFuncSrvr& store, DialogPrompter& prompter, CSUser& user, bool newUser,
                       std::function<std::time_t()> clock)
    : store_(store), prompter_(prompter), user_(user), newUser_(newUser), clock_(std::move(clock)) {
  // Calling an empty std::function throws, so the header's empty default is replaced by the system
  // time.
  if (!clock_) clock_ = [] { return std::time(nullptr); };
}

void CUserProps::OnInitDialog() {
  shown_ = {};
  shown_[kGeneral] = true;
  general.Load(store_, user_, clock_());
  perms.Load(user_, user_.copyAllowed);
  misc.Load(user_);
  script.Load(store_, user_);
  security.Load(store_, user_, newUser_);
}

std::string CUserProps::CheckPages() const {
  // A check's index is its Page value, so this order must match the enum.
  const std::array<std::function<std::string()>, kPageCount> checks{
      [&] { return general.Check(); }, [&] { return perms.Check(); }, [&] { return misc.Check(); },
      [&] { return script.Check(); }, [&] { return security.Check(); }};
  for (size_t page = 0; page < kPageCount; ++page) {
    if (!shown_[page]) continue;
    if (std::string error = checks[page](); !error.empty()) return error;
  }
  return {};
}

std::string CUserProps::CheckNewName() const {
  if (!IsFolderName(general.userName)) {
    return "\"User name\" names the user's folder: it must not be empty, \".\" or \"..\", or hold "
           "\"/\", \"\\\" or a control character.";
  }
  CSDomain domain;
  domain.id = static_cast<uint32_t>(user_.domainId);
  // A domain that fails to load gets a case-sensitive name lookup.
  const bool ignoreCase = store_.LoadDomain(domain) && domain.userNameCaseIgnored != 0;
  if (store_.FindUserId(domain.id, general.userName, ignoreCase) != 0)
    return "Username already exists...";
  return {};
}

bool CUserProps::OnOK() {
  std::string error = CheckPages();
  if (error.empty() && newUser_) error = CheckNewName();
  if (!error.empty()) {
    prompter_.Message(error);
    return false;
  }
  if (shown_[kGeneral]) general.Save(user_, clock_());
  if (shown_[kPermissions]) {
    perms.Save(user_);
    // The page also serves groups and saves through the base record, so this user field is copied
    // by hand.
    user_.copyAllowed = perms.copyAllowed;
  }
  if (shown_[kMisc]) misc.Save(user_);
  if (shown_[kScript]) script.Save(user_);
  if (shown_[kSecurity]) security.Save(user_);
  return true;
}

// The folder-rights check of the configuration store for every kind of account.
#include <optional>
#include <string>

#include "accounts/AccountAccess.h"
#include "accounts/PathRights.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

// The home folder a check works in: the user's, else the session's root.
std::string_view HomeOf(const CSUser& user, std::string_view root) {
  return user.home.empty() ? root : std::string_view(user.home);
}

// A system account's own file rights on the path.
int CheckIdentity(const platform::AccountIds& ids, std::string_view path, int kind,
                  std::string_view home, int openedFolder, std::string& reason) {
  reason = PathPrecheckFailure(path, home);
  if (!reason.empty()) return kRightRefused;
  if (openedFolder >= 0)
    return CheckAccountOpenedFolderAccess(ids, openedFolder, path, kind, reason);
  const std::string resolved = ResolveCheckedPath(path, kind, reason);
  if (resolved.empty()) return kRightRefused;
  return CheckAccountFolderAccess(ids, resolved, kind, reason);
}

// What judges the rights of a user: the folder rules of the record returned (the user itself,
// or its template user, loaded into `templateUser`); without one, an account's own file rights
// when `ids` receives them; else everything is refused.
const CSUser* RulesRecordOf(CRegFuncSrvr& store, const CSUser& user, const AccountToken* token,
                            CSUser& templateUser, std::optional<platform::AccountIds>& ids) {
  const bool system = user.id == CRegFuncSrvr::kLoginSystemAccount;
  if (!system && user.id != CRegFuncSrvr::kLoginDirectoryAccount) return &user;
  AccountToken looked;
  if (!system && token == nullptr) {
    looked = store.DirectoryAccountToken(static_cast<uint32_t>(user.domainId), user.name);
    token = &looked;
  }
  if (token != nullptr && token->ids) {
    ids = token->ids;
    return nullptr;
  }
  templateUser.id = system || token == nullptr ? 0 : static_cast<int32_t>(token->templateUserId);
  templateUser.domainId = user.domainId;
  return templateUser.id != 0 && store.LoadUser(templateUser) ? &templateUser : nullptr;
}

}  // namespace

int CRegFuncSrvr::CheckPathPermission(const CSUser& user, std::string_view path, int kind,
                                      std::string_view root, const AccountToken* token,
                                      std::string* reason, int openedFolder,
                                      RulePlacements* placements) {
  std::string why;
  CSUser templateUser;
  std::optional<platform::AccountIds> ids;
  const CSUser* rules = RulesRecordOf(*this, user, token, templateUser, ids);
  int result = kRightRefused;
  if (rules != nullptr) {
    result = CheckFolderRulesOf(*rules, path, kind, root, why, placements);
  } else if (ids) {
    result = CheckIdentity(*ids, path, kind, HomeOf(user, root), openedFolder, why);
  } else {
    why = "No account rights - " + std::string(path);
  }
  if (reason != nullptr) *reason = why;
  return result;
}

bool CRegFuncSrvr::MoveLetsRead(const CSUser& user, std::string_view from, std::string_view to,
                                bool folder, const AccountToken* token) {
  CSUser templateUser;
  std::optional<platform::AccountIds> ids;
  const CSUser* rules = RulesRecordOf(*this, user, token, templateUser, ids);
  // An account's own file rights move with the folder; without rights nothing is read.
  if (rules == nullptr) return false;
  CSGroup group;
  return ::MoveLetsRead(from, to, folder, RulesOf(*rules, group));
}

FolderRules CRegFuncSrvr::RulesOf(const CSUser& user, CSGroup& group) {
  group.id = user.groupId;
  if (group.id != 0 && !LoadGroup(group)) group.ClearPermissions();
  return {user.Permissions(), group.Permissions()};
}

int CRegFuncSrvr::CheckFolderRulesOf(const CSUser& user, std::string_view path, int kind,
                                     std::string_view root, std::string& reason,
                                     RulePlacements* placements) {
  CSGroup group;
  return CheckFolderRules(path, kind, HomeOf(user, root), RulesOf(user, group),
                          PermissionTrace() != 0, reason, placements);
}

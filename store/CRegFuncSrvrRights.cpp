// The folder-rights check of the configuration store for every kind of account.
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

}  // namespace

int CRegFuncSrvr::CheckPathPermission(const CSUser& user, std::string_view path, int kind,
                                      std::string_view root, const AccountToken* token,
                                      std::string* reason, int openedFolder) {
  std::string why;
  const int result = [&] {
    const bool system = user.id == kLoginSystemAccount;
    if (!system && user.id != kLoginDirectoryAccount) return CheckFolderRulesOf(user, path, kind, root, why);
    AccountToken looked;
    if (!system && token == nullptr) {
      looked = DirectoryAccountToken(static_cast<uint32_t>(user.domainId), user.name);
      token = &looked;
    }
    if (token != nullptr && token->ids) {
      return CheckIdentity(*token->ids, path, kind, HomeOf(user, root), openedFolder, why);
    }
    CSUser templateUser;
    templateUser.id = system || token == nullptr ? 0 : static_cast<int32_t>(token->templateUserId);
    templateUser.domainId = user.domainId;
    if (templateUser.id != 0 && LoadUser(templateUser)) {
      return CheckFolderRulesOf(templateUser, path, kind, root, why);
    }
    why = "No account rights - " + std::string(path);
    return kRightRefused;
  }();
  if (reason != nullptr) *reason = why;
  return result;
}

int CRegFuncSrvr::CheckFolderRulesOf(const CSUser& user, std::string_view path, int kind,
                                     std::string_view root, std::string& reason) {
  CSGroup group;
  group.id = user.groupId;
  if (group.id != 0 && !LoadGroup(group)) group.ClearPermissions();
  const FolderRules rules{user.Permissions(), group.Permissions()};
  return CheckFolderRules(path, kind, HomeOf(user, root), rules, PermissionTrace() != 0, reason);
}

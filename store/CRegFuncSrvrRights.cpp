// The folder-rights check of the configuration store for every kind of account.
#include <memory>
#include <optional>
#include <string>

#include "accounts/AccountAccess.h"
#include "accounts/PathRights.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

// The home folder a check works in: the rules' user's, else the session's root.
std::string_view HomeOf(std::string_view home, std::string_view root) {
  return home.empty() ? root : home;
}

std::string NoRights(std::string_view path) {
  return "No account rights - " + std::string(path);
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

// Whose folder rules judge the rights of a user: its own (the user returned), or its template
// user's (`templateUser` returned, its ids set, not loaded); without either, an account's own file
// rights when `ids` receives them, else null: everything is refused.
const CSUser* RulesUserOf(CRegFuncSrvr& store, const CSUser& user, const AccountToken* token,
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
  return templateUser.id != 0 ? &templateUser : nullptr;
}

}  // namespace

int CRegFuncSrvr::CheckPathPermission(const CSUser& user, std::string_view path, int kind,
                                      std::string_view root, const AccountToken* token,
                                      std::string* reason, int openedFolder,
                                      RulePlacements* placements) {
  std::string why;
  CSUser templateUser;
  std::optional<platform::AccountIds> ids;
  const CSUser* rules = RulesUserOf(*this, user, token, templateUser, ids);
  int result = kRightRefused;
  if (rules != nullptr) {
    result = CheckFolderRulesOf(*rules, rules == &templateUser, path, kind, root, why, placements);
  } else if (ids) {
    result = CheckIdentity(*ids, path, kind, HomeOf(user.home, root), openedFolder, why);
  } else {
    why = NoRights(path);
  }
  if (reason != nullptr) *reason = why;
  return result;
}

bool CRegFuncSrvr::MoveLetsRead(const CSUser& user, std::string_view from, std::string_view to,
                                bool folder, const AccountToken* token) {
  CSUser templateUser;
  std::optional<platform::AccountIds> ids;
  const CSUser* rules = RulesUserOf(*this, user, token, templateUser, ids);
  // An account's own file rights move with the folder; without rights nothing is read.
  if (rules == nullptr || (rules == &templateUser && !LoadUser(templateUser))) return false;
  CSGroup group;
  return ::MoveLetsRead(from, to, folder, RulesOf(*rules, group));
}

FolderRules CRegFuncSrvr::RulesOf(const CSUser& user, CSGroup& group) {
  group.id = user.groupId;
  if (group.id != 0 && !LoadGroup(group)) group.ClearPermissions();
  return {user.Permissions(), group.Permissions()};
}

std::shared_ptr<const ReadRules> CRegFuncSrvr::ReadRulesOf(const CSUser& user, bool templated) {
  CSUser loaded;
  loaded.id = user.id;
  loaded.domainId = user.domainId;
  if (templated && !LoadUser(loaded)) return nullptr;
  const CSUser& record = templated ? loaded : user;
  CSGroup group;
  const FolderRules rules = RulesOf(record, group);
  auto read = std::make_shared<ReadRules>();
  if (templated) {
    read->user.assign(rules.user.begin(), rules.user.end());
    read->home = record.home;
  }
  read->group.assign(rules.group.begin(), rules.group.end());
  return read;
}

int CRegFuncSrvr::CheckFolderRulesOf(const CSUser& user, bool templated, std::string_view path,
                                     int kind, std::string_view root, std::string& reason,
                                     RulePlacements* placements) {
  // The generation is taken before the rules are read: rules are never older than their source.
  // A template user of a user database has no generation.
  const RulesSource source{templated && DatabaseOn() ? 0 : ConfigGeneration(),
                           templated ? user.id : 0, templated ? 0 : user.groupId};
  const auto read = [&] { return ReadRulesOf(user, templated); };
  const std::shared_ptr<const ReadRules> rules =
      placements != nullptr ? placements->Read(source, read) : read();
  if (rules == nullptr) {
    reason = NoRights(path);
    return kRightRefused;
  }
  const FolderRules folderRules{templated ? rules->user : user.Permissions(), rules->group};
  return CheckFolderRules(path, kind, HomeOf(templated ? rules->home : user.home, root),
                          folderRules, PermissionTrace() != 0, reason, placements);
}

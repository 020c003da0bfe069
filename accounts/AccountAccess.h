#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/AccountIdentity.h"

// What a system or directory login hands to the rights checks in place of folder rules: the
// system account whose own file rights apply, or, for a directory account that has no system
// account, the template user whose folder rules apply. Neither: every check is refused.
struct AccountToken {
  std::optional<platform::AccountIds> ids;
  long templateUserId = 0;
};

// The rights check of a system account on a resolved path (folder form; for kAccessMakeFolder
// the new folder): reading and listing need read and search rights on the folder, writing,
// appending, deleting and removing need write and search rights on it, making a folder needs
// them on its parent. Judged under the account's own file-system identity. 1 allowed, else 0
// with the reason in `reason`.
[[nodiscard]] int CheckAccountFolderAccess(const platform::AccountIds& ids, std::string_view resolved,
                                           int kind, std::string& reason);
// The same check on the opened folder the kind concerns (for kAccessMakeFolder the parent);
// `path` names it in the reason.
[[nodiscard]] int CheckAccountOpenedFolderAccess(const platform::AccountIds& ids, int folderFd,
                                                 std::string_view path, int kind,
                                                 std::string& reason);

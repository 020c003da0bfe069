#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "accounts/AccountAccess.h"
#include "records/CSUser.h"

class UserQuota;

namespace session {

class DescriptorShare;
class UserChanges;

// The user a login prepared for its session: the record the rights checks read, the system
// account the rights act as, where the session starts and is kept, and its limits. Folders are
// the places the administrator's folders lead to (ComparableFolderPath), ending with "/".
struct SessionUser {
  // Longest folder that becomes a root.
  static constexpr size_t kMaxFolderPath = 4095;

  CSUser record;
  std::shared_ptr<UserQuota> quota;     // the user's shared used bytes; none without a quota
  std::shared_ptr<DescriptorShare> descriptors;  // what the user's sessions hold, shared
  std::shared_ptr<UserChanges> changes;          // the user's change hold and placed rules
  std::optional<AccountToken> account;  // system and directory logins
  bool directoryLogin = false;
  bool directoryRights = false;  // a directory login keeps the domain's folder rights
  std::string root;              // the folder a client's "/" names
  std::string current;           // the folder the session starts in
  bool homeLocked = true;        // the session stays inside lockedHome (else root)
  std::string lockedHome;        // comparable folder form; empty: the root
  int idleTimeout = 0;           // seconds; 0 keeps the domain's
  int sessionTimeLimit = 0;      // minutes; 0 keeps the domain's
  int uploadRate = 0;            // bytes a second; 0 unlimited
  int downloadRate = 0;
};

}  // namespace session

#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file-system identity of a system account.
struct AccountIds {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary group included
};

// Looks an account up through NSS (getpwnam_r, getgrouplist). The home folder goes to `home`
// when given. False when the name is empty, too long or unknown.
[[nodiscard]] bool LookupAccount(std::string_view name, AccountIds& ids, std::string* home = nullptr);
// The name of the account with that user id; empty when NSS does not know it.
[[nodiscard]] std::string AccountName(uid_t uid);

// While it lives, the calling thread's file-system identity is the account's: fsuid, fsgid and
// supplementary groups are set for this thread only (setfsuid, setfsgid and the raw setgroups
// system call; the glibc wrapper would change every thread). Needs the rights to change
// identity (root); Active() says whether the switch took effect. Restored when destroyed.
class ScopedFsIdentity {
public:
  explicit ScopedFsIdentity(const AccountIds& ids);
  ~ScopedFsIdentity();
  ScopedFsIdentity(const ScopedFsIdentity&) = delete;
  ScopedFsIdentity& operator=(const ScopedFsIdentity&) = delete;

  [[nodiscard]] bool Active() const { return active_; }

private:
  void Restore();

  bool active_ = false;
  bool groupsChanged_ = false;
  uid_t oldUid_ = 0;
  gid_t oldGid_ = 0;
  std::vector<gid_t> oldGroups_;
};

// faccessat with AT_EACCESS under the account's file-system identity, so permission bits and
// POSIX ACLs are judged for that account. 0 when granted, else the errno (EACCES, ENOENT, EPERM
// when the identity cannot be taken on).
[[nodiscard]] int AccessAsAccount(const AccountIds& ids, const std::string& path, int mode);
// The same for an opened file or folder (an O_PATH descriptor will do).
[[nodiscard]] int AccessAsAccountAt(const AccountIds& ids, int fd, int mode);

// Makes the account the owner of `path` (its user and primary group), without following a
// symbolic link. 0, or the errno.
[[nodiscard]] int GiveToAccount(const AccountIds& ids, const std::string& path);

}  // namespace platform

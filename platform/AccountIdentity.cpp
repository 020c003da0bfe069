/*
 * Looks up system accounts and checks file access as one of them without changing the identity of
 * the whole process. LookupAccount fills the ids and groups that ScopedFsIdentity applies to the
 * calling thread; the access checks run inside such a scope and return 0 or an errno value. The
 * scope must end on the thread that began it, because the ids it changes belong to that thread.
 */
#include "platform/AccountIdentity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxPasswdBuffer = 1 << 20;
constexpr int kMaxGroups = 65536;

// This thread's supplementary groups.
bool ThreadGroups(std::vector<gid_t>& groups) {
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return false;
  groups.resize(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<size_t>(got));
  return true;
}

// The raw system call changes the calling thread only.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

}  // namespace

std::string AccountName(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // Doubles the buffer while the entry does not fit: from 4096 bytes, eight doublings reach the
    // 1 MiB limit, after which ERANGE counts as failure.
    if (rc == ERANGE && buffer.size() < kMaxPasswdBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_name == nullptr) return {};
    // The name points into the buffer, so it is copied out before the buffer goes away.
    return entry.pw_name;
  }
}

bool LookupAccount(std::string_view name, AccountIds& ids, std::string* home) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // A string_view need not end in a zero byte, which the C calls below require.
  const std::string copy(name);
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwnam_r(copy.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kMaxPasswdBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    break;
  }
  ids.uid = entry.pw_uid;
  ids.gid = entry.pw_gid;
  int count = 32;
  for (;;) {
    ids.groups.resize(static_cast<size_t>(count));
    int got = count;
    // On a short buffer the call puts the needed size in got. With 40 groups, the first try offers
    // 32 and fails, and the second offers 40.
    if (::getgrouplist(copy.c_str(), entry.pw_gid, ids.groups.data(), &got) >= 0) {
      ids.groups.resize(static_cast<size_t>(got));
      break;
    }
    // Stops when the reported size would not grow the buffer, which would otherwise repeat the
    // same call forever.
    if (got <= count || got > kMaxGroups) return false;
    count = got;
  }
  if (home != nullptr) *home = entry.pw_dir != nullptr ? entry.pw_dir : "";
  return true;
}

ScopedFsIdentity::ScopedFsIdentity(const AccountIds& ids) {
  if (!ThreadGroups(oldGroups_)) return;
  if (!SetThreadGroups(ids.groups)) return;
  groupsChanged_ = true;
  // setfsgid and setfsuid return the previous id and report no error, so success is checked by
  // reading the ids back.
  oldGid_ = static_cast<gid_t>(::setfsgid(ids.gid));
  oldUid_ = static_cast<uid_t>(::setfsuid(ids.uid));
  // With an invalid id the calls change nothing and report the current value.
  const bool gidSet = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == ids.gid;
  const bool uidSet = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == ids.uid;
  active_ = gidSet && uidSet;
  // The destructor skips an inactive scope, so a partial change has to be undone here.
  if (!active_) Restore();
}

ScopedFsIdentity::~ScopedFsIdentity() {
  if (active_) Restore();
}

void ScopedFsIdentity::Restore() {
  ::setfsuid(oldUid_);
  ::setfsgid(oldGid_);
  if (groupsChanged_) (void)SetThreadGroups(oldGroups_);
  groupsChanged_ = false;
  active_ = false;
}

int AccessAsAccount(const AccountIds& ids, const std::string& path, int mode) {
  ScopedFsIdentity identity(ids);
  if (!identity.Active()) return EPERM;
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return 0;
  // errno is read before the scope's destructor runs, so the calls that restore the identity
  // cannot overwrite it.
  return errno;
}

int AccessAsAccountAt(const AccountIds& ids, int fd, int mode) {
  ScopedFsIdentity identity(ids);
  if (!identity.Active()) return EPERM;
  // The empty path with AT_EMPTY_PATH checks the open file itself, so a rename in the meantime
  // makes no difference.
  if (::faccessat(fd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int GiveToAccount(const AccountIds& ids, const std::string& path) {
  // lchown changes a symbolic link itself, not the file it points to.
  return ::lchown(path.c_str(), ids.uid, ids.gid) == 0 ? 0 : errno;
}

}  // namespace platform

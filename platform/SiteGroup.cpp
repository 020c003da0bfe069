/*
 * Hands a site's runtime folder and open objects to an administrators' group through ownership and
 * mode bits, and judges from a stat result whether an object may be used. TrustedSiteObject
 * compares group-writable objects with the runtime folder as it is on disk, so they pass only once
 * that folder is open to its group.
 */
#include "platform/SiteGroup.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/SiteFolders.h"

namespace platform {

namespace {

constexpr mode_t kSharedRuntimeMode = 02770;  // new files take the group
// The group may pass through to a known name but not list the folder.
constexpr mode_t kPassageMode = 0710;
constexpr mode_t kSharedFileMode = 0660;

int ShareFolder(const std::filesystem::path& folder, gid_t group, mode_t mode) {
  // The owner stays (uid -1). The chmod comes second because chown can clear the set-group-ID bit
  // that 02770 needs.
  if (::chown(folder.c_str(), static_cast<uid_t>(-1), group) != 0) return errno;
  return ::chmod(folder.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace

std::optional<gid_t> LookupGroup(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string text(name);
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return found->gr_gid;
}

int ShareSiteFolders(gid_t group) {
  const SiteFolders folders = GetSiteFolders();
  // True for data/run; /run/kest lies outside /var/lib/kest, so there the data folder is left
  // alone.
  if (folders.runtime.parent_path() == folders.data) {
    if (const int err = ShareFolder(folders.data, group, kPassageMode); err != 0) return err;
  }
  return ShareFolder(folders.runtime, group, kSharedRuntimeMode);
}

int ShareWithGroup(int fd, gid_t group) {
  if (::fchown(fd, static_cast<uid_t>(-1), group) != 0) return errno;
  return ::fchmod(fd, kSharedFileMode) == 0 ? 0 : errno;
}

bool IsGroupMember(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // On failure this gives -1, the loop is skipped and the answer is no.
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

bool TrustedSiteObject(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return false;
  const bool ownOrRoot = info.st_uid == ::geteuid() || info.st_uid == 0;
  // Without group write the object's group does not matter, just its owner.
  if ((info.st_mode & S_IWGRP) == 0) return ownOrRoot;
  // Written by a group: only the site's, the owner and group of its runtime folder.
  struct stat folder {};
  if (::stat(GetSiteFolders().runtime.c_str(), &folder) != 0) return false;
  // A folder the group has no part in was not given to it (ShareSiteFolders).
  if ((folder.st_mode & S_IWOTH) != 0 || (folder.st_mode & S_IRWXG) == 0) return false;
  if (info.st_uid != folder.st_uid || info.st_gid != folder.st_gid) return false;
  return ownOrRoot || IsGroupMember(folder.st_gid);
}

}  // namespace platform

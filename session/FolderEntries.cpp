/*
 * Reads an opened folder entry by entry and turns the stat data of each into what a listing shows.
 * Open must succeed before Next is used; Next skips reserved names and has DescribeEntry fill the
 * rest through TakeFacts.
 */
#include "session/FolderEntries.h"

#include "session/ReservedNames.h"

namespace session {

namespace {

constexpr unsigned kPermissionBits = 0777;

}  // namespace

void TakeFacts(const struct statx& info, DirEntry& entry) {
  entry.folder = S_ISDIR(info.stx_mode);
  // Keeps type and permissions only: a regular file of mode 04755 gives 0100755, without the
  // set-user-ID bit.
  entry.mode = info.stx_mode & (S_IFMT | kPermissionBits);
  entry.readOnly = (info.stx_mode & S_IWUSR) == 0;
  entry.size = entry.folder ? 0 : static_cast<int64_t>(info.stx_size);
  entry.modified = info.stx_mtime.tv_sec;
  entry.created = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : entry.modified;
}

bool DescribeEntry(int folderFd, const std::string& name, bool follow, DirEntry& entry) {
  struct statx own {};
  if (platform::StatAt(folderFd, name, false, own) != 0) return false;
  entry.symlink = S_ISLNK(own.stx_mode);
  struct statx target = own;
  // A dangling link falls back to the facts of the link itself.
  if (entry.symlink && follow && platform::StatAt(folderFd, name, true, target) != 0) target = own;
  TakeFacts(target, entry);
  // Judged by entry.name, not `name`, so the caller sets it first.
  entry.hidden =
      !entry.name.empty() && entry.name.front() == '.' && entry.name != "." && entry.name != "..";
  return true;
}

int FolderEntries::Open(const platform::FolderFd& folder, std::shared_ptr<DescriptorShare> share) {
  // Lets an earlier count go first; the new one is taken only after the folder opened.
  held_ = {};
  if (const int error = platform::FolderStream::Open(folder, names_)) return error;
  held_ = HeldDescriptor(std::move(share));
  return 0;
}

bool FolderEntries::Next(DirEntry& entry) {
  std::string name;
  while (names_.Next(name)) {
    if (IsReservedName(name)) continue;
    entry = DirEntry{};
    entry.name = name;
    // An entry gone meanwhile is passed over.
    if (DescribeEntry(names_.get(), name, true, entry)) return true;
  }
  return false;
}

}  // namespace session

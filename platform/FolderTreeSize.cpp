#include "platform/FolderTreeSize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <vector>

#include "platform/FolderFd.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// A folder of the walk: who it is and the sub-folders still to enter.
struct Level {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::vector<std::string> folders;
};

// Who the folder is, and whether it is the root of a mount.
int Identify(const FolderFd& folder, Level& level, bool& mountRoot) {
  struct statx info {};
  if (const int error = folder.Stat("", false, info)) return error;
  level.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  level.inode = info.stx_ino;
  mountRoot = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
              (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return 0;
}

// An entry listed that was gone before it was examined: it moved or was removed meanwhile.
bool Vanished(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Adds the regular files of the folder and lists its sub-folders in `level`. `changed` turns
// true when an entry listed is gone before it is examined.
void ReadFolder(const FolderFd& folder, TreeSize& size, Level& level, bool& changed) {
  FolderStream names;
  if (FolderStream::Open(folder, names) != 0) return;
  std::string name;
  while (names.Next(name)) {
    if (name == "." || name == "..") continue;
    struct statx info {};
    if (const int error = folder.Stat(name, false, info)) {
      changed = changed || Vanished(error);
      continue;
    }
    if (S_ISDIR(info.stx_mode)) level.folders.push_back(name);
    if (S_ISREG(info.stx_mode)) {
      size.bytes += info.stx_size;
      ++size.files;
    }
  }
}

// The folder that holds `folder`, through its "..".
int OpenParent(const FolderFd& folder, FolderFd& out) {
  for (;;) {
    const int fd = ::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      out = FolderFd(UniqueFd(fd));
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int SumFolderTree(const std::string& path, TreeSize& size) {
  FolderFd current;
  if (const int error = FolderFd::Open(path, current)) return error;
  std::vector<Level> walk(1);
  bool mountRoot = false;
  if (const int error = Identify(current, walk.back(), mountRoot)) return error;
  const uint64_t device = walk.back().device;
  bool changed = false;
  ReadFolder(current, size, walk.back(), changed);
  // Down into one sub-folder at a time, and back up through "..", checked against the folder
  // left: only the current folder is held open.
  while (!walk.empty()) {
    if (walk.back().folders.empty()) {
      walk.pop_back();
      if (walk.empty()) return changed ? ESTALE : 0;
      FolderFd parent;
      Level found;
      if (OpenParent(current, parent) != 0 || Identify(parent, found, mountRoot) != 0 ||
          found.device != walk.back().device || found.inode != walk.back().inode) {
        return ESTALE;
      }
      current = std::move(parent);
      continue;
    }
    const std::string name = std::move(walk.back().folders.back());
    walk.back().folders.pop_back();
    FolderFd child;
    if (const int error = current.OpenFolderBeneath(name, child)) {
      changed = changed || Vanished(error);
      continue;
    }
    Level level;
    if (Identify(child, level, mountRoot) != 0 || mountRoot || level.device != device) continue;
    ReadFolder(child, size, level, changed);
    current = std::move(child);
    walk.push_back(std::move(level));
  }
  return changed ? ESTALE : 0;
}

}  // namespace platform

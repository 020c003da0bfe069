/*
 * Mounts in its constructors and keeps the errno of a failed mount, so that the destructor
 * detaches only what was mounted; MNT_DETACH works even while files there are still open.
 */
#include "tests/support/FolderMount.h"

#include <sys/mount.h>

#include <cerrno>

namespace kest::test {

namespace fs = std::filesystem;

FolderMount::FolderMount(const fs::path& point) : point_(point) {
  if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0) error_ = errno;
}

FolderMount::FolderMount(const fs::path& folder, const fs::path& point) : point_(point) {
  fs::create_directories(folder);
  fs::create_directories(point);
  if (::mount(folder.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = errno;
}

FolderMount::~FolderMount() {
  if (Mounted()) (void)::umount2(point_.c_str(), MNT_DETACH);
}

}  // namespace kest::test

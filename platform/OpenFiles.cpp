/*
 * Walks the process folders of /proc once, in the constructor, and keeps the device and inode of
 * the regular files their descriptors lead to. Contains only searches that set, so a file opened
 * later is not seen.
 */
#include "platform/OpenFiles.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace platform {

namespace {

bool IsProcessFolder(const std::string& name) {
  // The cast matters because isdigit is undefined for a negative char.
  return !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) != 0;
}

}  // namespace

OpenFiles::OpenFiles() {
  std::error_code ec;
  for (std::filesystem::directory_iterator process("/proc", ec), end; !ec && process != end;
       process.increment(ec)) {
    if (!IsProcessFolder(process->path().filename().string())) continue;
    // A process that has ended or may not be inspected sets only this inner error, so the outer
    // walk goes on to the next one.
    std::error_code fdError;
    for (std::filesystem::directory_iterator fd(process->path() / "fd", fdError), fdEnd;
         !fdError && fd != fdEnd; fd.increment(fdError)) {
      struct stat target {};
      // stat follows the descriptor's link to the open file itself.
      if (::stat(fd->path().c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
      files_.emplace(target.st_dev, target.st_ino);
    }
  }
}

bool OpenFiles::Contains(dev_t device, ino_t inode) const {
  return files_.contains({device, inode});
}

}  // namespace platform

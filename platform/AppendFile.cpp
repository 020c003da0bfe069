/*
 * Appends bytes to files through O_APPEND descriptors, so each write starts at the file's current
 * end. AppendToFile opens and closes the file on every call, while HeldAppendFile keeps its
 * descriptor and, before each write, compares device and inode numbers to learn whether the path
 * still names the held file.
 */
#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

UniqueFd OpenForAppend(const std::filesystem::path& path, mode_t mode) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool AppendToFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const UniqueFd fd = OpenForAppend(path, mode);
  return fd.valid() && WriteAll(fd.get(), bytes);
}

bool HeldAppendFile::StillNames(const std::filesystem::path& path) const {
  if (!fd_.valid() || path != path_) return false;
  struct stat named {};
  struct stat held {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd_.get(), &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool HeldAppendFile::Append(const std::filesystem::path& path, std::string_view bytes,
                            mode_t mode) {
  if (!StillNames(path)) {
    // A failed open leaves the old descriptor and path in place, so the next call checks again and
    // retries.
    UniqueFd opened = OpenForAppend(path, mode);
    if (!opened.valid()) return false;
    fd_ = std::move(opened);
    path_ = path;
  }
  return WriteAll(fd_.get(), bytes);
}

}  // namespace platform

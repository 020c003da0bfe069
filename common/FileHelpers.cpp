/*
 * Small file-system helpers: making the levels of a folder path, emptying a folder, and reading a
 * file's size or write time. Failures come back as return values, and descriptors and folder
 * handles close themselves on each way out.
 */
#include "common/FileHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>

#include "platform/UniqueFd.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing; null when it cannot be opened.
DirHandle OpenFolder(const std::string& folder) {
  platform::UniqueFd fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  DirHandle dir(::fdopendir(fd.get()));
  // On success the DIR owns the descriptor and closedir closes it; without the release it would be
  // closed twice.
  if (dir) fd.release();
  return dir;
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int err = errno;
  // Another process may have made it meanwhile.
  return err == EEXIST && IsFolder(path) ? 0 : err;
}

}  // namespace

int CreateDirTree(std::string_view path) {
  // The search starts at 1 to step over a leading "/": "/a/b/c" makes "/a" and "/a/b", but not
  // "c".
  for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    const std::string level(path.substr(0, slash));
    if (level.empty() || IsFolder(level)) continue;
    if (const int err = MakeFolder(level); err != 0) return err;
  }
  return 0;
}

bool DeleteFolderFiles(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
  // A path without a "/" gives an empty name, which OpenFolder takes as the current folder, so
  // that folder's entries are deleted.
  DirHandle dir = OpenFolder(folder);
  if (!dir) return true;
  bool allDeleted = true;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (IsDotEntry(entry->d_name)) continue;
    // Flag 0 makes unlinkat refuse sub-folders. Names are resolved against the open folder, even
    // if its path is renamed meanwhile.
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) != 0) allDeleted = false;
  }
  return allDeleted;
}

int64_t GetFileSizeByName(std::string_view path) {
  const std::string name(path);
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the type check
  // below then rejects it.
  platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t GetFileWriteTime(std::string_view path) {
  const std::string name(path);
  struct stat st {};
  // Unlike the size, this needs no read permission on the file and also answers for folders.
  if (::stat(name.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

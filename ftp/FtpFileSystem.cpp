/*
 * Wraps the Linux file calls for describing, listing, matching, changing and reading files.
 * StatEntry and ForEachEntry build their entries through the same helper, so a single path and a
 * folder listing report the same facts. Those two return a bool, while the functions that change
 * or read files return 0 or an errno value. No state is kept between calls.
 */
#include "ftp/FtpFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/UniqueFd.h"

namespace ftp {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// statx of `name` relative to `dirFd`; false with errno set when it fails.
bool StatAt(int dirFd, const char* name, int flags, struct statx& info) {
  for (;;) {
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) return true;
    // A signal may interrupt the call on some file systems, so only other errors are reported.
    if (errno != EINTR) return false;
  }
}

// Fills the facts of `name` in the folder `dirFd` (AT_FDCWD with a whole path).
bool Describe(int dirFd, const char* name, DirEntry& entry) {
  struct statx own {};
  // The first look does not follow a link, so a link is recognised and still listed when its
  // target is gone.
  if (!StatAt(dirFd, name, AT_SYMLINK_NOFOLLOW, own)) return false;
  entry.symlink = S_ISLNK(own.stx_mode);
  struct statx target = own;
  if (entry.symlink && !StatAt(dirFd, name, 0, target)) target = own;  // dangling: the link itself
  entry.folder = S_ISDIR(target.stx_mode);
  // Looks at the owner's write bit alone, not at whether this process may write: mode 0555 counts
  // as read-only.
  entry.readOnly = (target.stx_mode & S_IWUSR) == 0;
  entry.size = entry.folder ? 0 : static_cast<int64_t>(target.stx_size);
  entry.modified = target.stx_mtime.tv_sec;
  // Not every file system records a creation time; the returned mask tells whether the field was
  // filled.
  entry.created = (target.stx_mask & STATX_BTIME) != 0 ? target.stx_btime.tv_sec : entry.modified;
  // Reads entry.name, so callers must set it before calling Describe.
  entry.hidden = !entry.name.empty() && entry.name.front() == '.' && entry.name != "." && entry.name != "..";
  return true;
}

// "/srv/data/" gives "data"; "/" gives an empty name.
std::string LastComponent(const std::string& path) {
  std::string_view view(path);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const size_t slash = view.rfind('/');
  return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

bool Match(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch, goes back to the latest star and lets it take one more byte. With "*ab" and
      // "aab", the b fails against the second a, so matching resumes at index 1 and succeeds.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// On failure the entry holds only the name, and the error is written only if a pointer was given.
bool StatEntry(const std::string& path, DirEntry& entry, int* error) {
  entry = DirEntry{};
  entry.name = LastComponent(path);
  if (Describe(AT_FDCWD, path.c_str(), entry)) return true;
  if (error != nullptr) *error = errno;
  return false;
}

// Returns true at the end of the folder and also when visit stops the walk by returning false. The
// entries "." and ".." are passed on too.
bool ForEachEntry(const std::string& folder, const std::function<bool(const DirEntry&)>& visit) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // The stream takes over the descriptor only on success, so it is released after the check; until
  // then fd still closes it.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return false;
  (void)fd.release();  // the stream owns it now
  const int dirFd = ::dirfd(dir.get());
  for (;;) {
    // A null from readdir means either the end or an error, and only errno tells which. It is
    // cleared each round because Describe and visit may have set it.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) return errno == 0;
    DirEntry entry;
    entry.name = item->d_name;
    if (!Describe(dirFd, item->d_name, entry)) continue;  // gone meanwhile
    if (!visit(entry)) return true;
  }
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // "*.*" also accepts names without a dot, such as README, which Match would refuse.
  if (pattern == "*.*" || pattern == "*") return true;
  return Match(pattern, name);
}

int DeleteFile(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a link to a folder is removed as a link instead of being
  // refused as a folder.
  if (::lstat(path.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

int RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so an existing target gives EEXIST and no other
  // process can slip a file in between.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int SetModifiedTime(const std::string& path, int64_t seconds) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // Leaves the access time untouched and sets the modification time to a whole second.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::futimens(fd.get(), times) == 0 ? 0 : errno;
}

int ChangeMode(const std::string& path, unsigned mode) {
  // The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
  return ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 0777), 0) == 0 ? 0 : errno;
}

// The block size must be above zero, or the first read returns 0 and the file looks empty. The
// buffer is reused, so consume must not keep the pointer.
int ReadFileBlocks(const std::string& path, size_t blockSize,
                   const std::function<bool(const char*, size_t)>& consume) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the regular-file check could
  // refuse it.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> block(blockSize);
  for (;;) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    // ECANCELED marks a stop requested by consume, as opposed to 0 for a file read to its end.
    if (!consume(block.data(), static_cast<size_t>(got))) return ECANCELED;
  }
}

}  // namespace ftp

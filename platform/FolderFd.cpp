/*
 * Reaches files and folders relative to an open folder descriptor, so that renaming the folder
 * midway does not send later steps elsewhere. Failures come back as errno values, and OpenAt2 also
 * notes the failed call in a per-thread ring, which LastFailedCall searches by error. FileSystemOf
 * combines the mount id from statx with the mount table and shares its results between threads
 * under a mutex. The functions at the end work on bare descriptors and paths.
 */
#include "platform/FolderFd.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/SystemCall.h"

// Unique mount ids (Linux 6.8), where the headers predate them.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace platform {

namespace {

// The calls that failed last, and with what.
struct FailedCall {
  // Only the view is kept, so the name noted must outlive its place in the ring, as a string
  // literal does.
  std::string_view call;
  int error = 0;
};
constexpr size_t kFailuresKept = 8;
thread_local std::array<FailedCall, kFailuresKept> failures;
// Counts every note since the last ForgetFailedCalls and is not capped at the ring's size; the
// slot is this count modulo kFailuresKept.
thread_local size_t failuresNoted = 0;

int OpenAt2(int dirFd, const std::string& path, int flags, unsigned mode, uint64_t resolve,
            UniqueFd& out) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out.Reset(static_cast<int>(fd));
      return 0;
    }
    // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
    if (errno != EINTR && errno != EAGAIN) return NoteFailedCall("openat2", errno);
  }
}

}  // namespace

int FolderFd::Open(const std::string& path, FolderFd& out) {
  UniqueFd fd;
  // O_PATH needs no read permission on the folder, but its descriptor cannot be listed;
  // FolderStream::Open therefore opens "." anew.
  const int error = OpenAt2(AT_FDCWD, path, O_PATH | O_DIRECTORY, 0, 0, fd);
  if (error == 0) out = FolderFd(std::move(fd));
  return error;
}

int FolderFd::Path(std::string& out) const {
  // The kernel's link shows where the folder is now, so a rename since Open is reflected.
  return ReadLink("/proc/self/fd/" + std::to_string(fd_.get()), out);
}

int FolderFd::OpenBeneath(std::string_view relative, int flags, unsigned mode, bool noLinks,
                          UniqueFd& out) const {
  // The kernel refuses an empty path with ENOENT, so an empty name is turned into the folder
  // itself.
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  // An absolute path, or a ".." that climbs above the folder, fails with EXDEV. Links that stay
  // beneath are followed unless noLinks is set; then a link in any component fails with ELOOP.
  uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (noLinks) resolve |= RESOLVE_NO_SYMLINKS;
  return OpenAt2(fd_.get(), path, flags, mode, resolve, out);
}

int FolderFd::OpenFolderBeneath(std::string_view relative, FolderFd& out) const {
  UniqueFd fd;
  const int error = OpenBeneath(relative, O_PATH | O_DIRECTORY, 0, true, fd);
  if (error == 0) out = FolderFd(std::move(fd));
  return error;
}

int FolderFd::Stat(const std::string& name, bool follow, struct statx& info) const {
  return StatAt(fd_.get(), name, follow, info);
}

int FolderFd::UnlinkFile(const std::string& name) const {
  struct statx info {};
  // The link itself is examined, not its target, so a link to a folder passes the check below and
  // is removed as a link.
  if (const int error = Stat(name, false, info)) return error;
  if (S_ISDIR(info.stx_mode)) return EISDIR;
  return RetryCall("unlinkat", [&] { return ::unlinkat(fd_.get(), name.c_str(), 0); });
}

int FolderFd::RemoveFolder(const std::string& name) const {
  return RetryCall("unlinkat", [&] { return ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR); });
}

int FolderFd::MakeFolder(const std::string& name, unsigned mode) const {
  return RetryCall("mkdirat",
                   [&] { return ::mkdirat(fd_.get(), name.c_str(), static_cast<mode_t>(mode)); });
}

int FolderFd::ChangeMode(const std::string& name, unsigned mode) const {
  // Drops the setuid, setgid and sticky bits: 04755 becomes 0755.
  const auto bits = static_cast<mode_t>(mode & 0777);
  return RetryCall("fchmodat",
                   [&] { return ::fchmodat(fd_.get(), name.c_str(), bits, AT_SYMLINK_NOFOLLOW); });
}

int FolderStream::Open(const FolderFd& folder, FolderStream& out) {
  UniqueFd fd;
  // A fresh open gives the stream its own read position, so several streams can list one folder
  // independently.
  if (const int error = folder.OpenBeneath(".", O_RDONLY | O_DIRECTORY, 0, true, fd)) return error;
  DIR* dir = ::fdopendir(fd.get());
  // The descriptor still belongs to fd here and is closed on return.
  if (dir == nullptr) return errno;
  (void)fd.release();  // the stream owns it now
  out.dir_.reset(dir);
  out.error_ = 0;
  return 0;
}

int FolderStream::get() const {
  return dir_ ? ::dirfd(dir_.get()) : -1;
}

bool FolderStream::Next(std::string& name) {
  if (!dir_) return false;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // must be cleared first. The names "." and ".." are passed on to the caller.
  errno = 0;
  const dirent* item = ::readdir(dir_.get());
  if (item == nullptr) {
    error_ = errno;
    return false;
  }
  name = item->d_name;
  return true;
}

int NoteFailedCall(std::string_view call, int error) {
  failures[failuresNoted++ % kFailuresKept] = {call, error};
  return error;
}

std::string_view LastFailedCall(int error) {
  // Searches from the newest note back. After 10 notes the newest is in slot 1 (9 % 8), and the
  // eighth and last step back reaches slot 2; the two oldest notes have been overwritten.
  for (size_t back = 0; back < std::min(failuresNoted, kFailuresKept); ++back) {
    const FailedCall& failed = failures[(failuresNoted - 1 - back) % kFailuresKept];
    if (failed.error == error) return failed.call;
  }
  return {};
}

void ForgetFailedCalls() {
  // Resetting the count is enough, because the search never goes back further than the count.
  failuresNoted = 0;
}

int MountOf(const FolderFd& folder, Mount& out) {
  struct statx info {};
  if (const int error = RetryCall("statx", [&] {
        return ::statx(folder.get(), "", AT_EMPTY_PATH, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &info);
      })) {
    return error;
  }
  out.id = info.stx_mnt_id;
  // A kernel that does not know the unique id ignores that request bit and gives the ordinary id,
  // which a later mount may reuse; the returned mask tells which one came.
  out.unique = (info.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
  out.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  return 0;
}

namespace {

// The file systems of the mounts met, by their unique ids, which no later mount takes.
std::mutex fileSystemsLock;
std::map<uint64_t, std::string> fileSystems;  // guarded by fileSystemsLock

// The file system of the mount that /proc/self/mountinfo lists as `listedId`: ENOENT when none.
int ListedFileSystem(uint64_t listedId, std::string& out) {
  // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS", each
  // field's blanks escaped.
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    uint64_t id = 0;
    std::string parent;
    std::string device;
    std::string root;
    if (!(fields >> id >> parent >> device >> root) || id != listedId) continue;
    // The number of tags varies, so fields are skipped up to the lone "-". The line "41 30 8:2
    // /srv /data rw shared:5 - ext4 /dev/sda2 rw" gives "ext4 /dev/sda2 /srv".
    std::string field;
    while (fields >> field && field != "-") continue;
    std::string type;
    std::string source;
    if (!(fields >> type >> source)) return ENOENT;
    out = type + " " + source + " " + root;
    return 0;
  }
  return ENOENT;
}

}  // namespace

int FileSystemOf(const FolderFd& folder, std::string& out) {
  Mount mount;
  if (const int error = MountOf(folder, mount)) return error;
  // Only unique ids may serve as keys: an ordinary id reused by another mount would find the old
  // mount's text.
  if (mount.unique) {
    std::scoped_lock guard(fileSystemsLock);
    if (const auto found = fileSystems.find(mount.id); found != fileSystems.end()) {
      out = found->second;
      return 0;
    }
  }
  // The id the table lists: the one statx gives without STATX_MNT_ID_UNIQUE.
  struct statx info {};
  if (const int error = RetryCall(
          "statx", [&] { return ::statx(folder.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &info); })) {
    return error;
  }
  if ((info.stx_mask & STATX_MNT_ID) == 0) return ENOENT;
  if (const int error = ListedFileSystem(info.stx_mnt_id, out)) return error;
  if (mount.unique) {
    // The lock is not held while the table is read, so two threads may both look up the same
    // mount; emplace then keeps the first entry.
    std::scoped_lock guard(fileSystemsLock);
    fileSystems.emplace(mount.id, out);
  }
  return 0;
}

const std::string& BootId() {
  // Read once, at the first call, since the id stays the same until the next boot; an unreadable
  // file leaves the string empty for the life of the process.
  static const std::string id = [] {
    std::string text;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), text);
    return text;
  }();
  return id;
}

int ReadLink(const std::string& path, std::string& target) {
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
  if (length < 0) return errno;
  // readlink cuts a long target silently, so a completely filled buffer cannot be told from a cut
  // one and counts as too long.
  if (static_cast<size_t>(length) == text.size()) return ENAMETOOLONG;
  text.resize(static_cast<size_t>(length));
  target = std::move(text);
  return 0;
}

int StatAt(int folderFd, const std::string& name, bool follow, struct statx& info) {
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  // With an empty name the call describes folderFd itself.
  if (name.empty()) flags |= AT_EMPTY_PATH;
  return RetryCall("statx", [&] {
    return ::statx(folderFd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &info);
  });
}

int RegularFileCheck(int fd, struct stat& info) {
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return S_ISREG(info.st_mode) ? 0 : EINVAL;
}

int StatOpened(int fd, struct statx& info) {
  return RetryCall("statx", [&] {
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info);
  });
}

// Tells whether the opened file can still be found at the path the kernel shows for it, even after
// a rename. A pipe shows no path starting with "/", and a deleted "/a/b" shows "/a/b (deleted)",
// so both give ENOENT. Device and inode are compared together because inode numbers repeat across
// file systems.
int StillNamed(int fd) {
  std::string path;
  if (const int error = ReadLink("/proc/self/fd/" + std::to_string(fd), path)) return error;
  struct statx opened {};
  if (const int error = StatOpened(fd, opened)) return error;
  // A file without a name shows " (deleted)" after its last path, which then leads elsewhere.
  struct statx named {};
  if (!path.starts_with('/') || StatAt(AT_FDCWD, path, false, named) != 0) return ENOENT;
  const bool same = named.stx_dev_major == opened.stx_dev_major &&
                    named.stx_dev_minor == opened.stx_dev_minor && named.stx_ino == opened.stx_ino;
  return same ? 0 : ENOENT;
}

int ClearNonBlocking(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  // The other status flags are kept. They belong to the open file, so duplicates of this
  // descriptor become blocking as well.
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

int LockExclusiveNow(int fd) {
  return RetryCall("flock", [&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

int SetModifiedTime(int fd, int64_t seconds) {
  // The first entry is the access time, which is left as it is; the second sets the modification
  // time to a whole second.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return RetryCall("futimens", [&] { return ::futimens(fd, times); });
}

int ChangeModeOf(int fd, unsigned mode) {
  return RetryCall("fchmod", [&] { return ::fchmod(fd, static_cast<mode_t>(mode & 0777)); });
}

// Reads from the current position to the end. A block may be shorter than blockSize and is
// overwritten by the next read, so consume must copy what it keeps; returning false ends the
// reading with ECANCELED. blockSize must not be zero, or the first read would look like the end of
// the file.
int ReadBlocks(int fd, size_t blockSize, const std::function<bool(const char*, size_t)>& consume) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> block(blockSize);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (!consume(block.data(), static_cast<size_t>(got))) return ECANCELED;
  }
}

}  // namespace platform

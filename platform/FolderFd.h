#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// How a rename meets an entry that holds its target name. Where the file system refuses
// renameat2's RENAME_NOREPLACE (NFS, ZFS before 2.2, 9p, most FUSE mounts), a taken name is refused
// another way, learned once per mount (TakeFileSystemReports):
enum class RenameTarget {
  // Refused (EEXIST). Without the flag the name is first claimed by an empty entry of no
  // permissions (a folder for a folder, else a file), made by a call that refuses a taken name,
  // and the entry renamed over it once it is found to be still such a claim: another's entry is
  // never replaced. The caller's ClaimNote is told before a claim is made.
  kFree,
  // A fresh name of the caller's own, which no one else makes: refused when taken (EEXIST).
  // Without the flag the entry is renamed once the name is found free, so the old name, which
  // others may change, is never removed by name.
  kOwnFresh,
  // Replaced in the same step (a folder never by a file: EISDIR).
  kReplaced,
};

// Told that the target name is about to be claimed (RenameTarget::kFree): 0 lets the claim be
// made, an errno refuses the rename with it. A claim that a kill leaves is found by what was noted
// here (FolderFd::RemoveClaim).
using ClaimNote = std::function<int()>;

// An opened folder (O_PATH) and the calls made relative to it. Paths opened beneath it are
// resolved inside it by the kernel: neither "..", an absolute path nor a link leads out, and with
// `noLinks` no link is followed at all. Calls retry EINTR and return 0 or the errno.
class FolderFd {
public:
  FolderFd() = default;
  explicit FolderFd(UniqueFd fd) : fd_(std::move(fd)) {}

  // Opens the folder at an absolute path (links followed: the caller trusts the path).
  [[nodiscard]] static int Open(const std::string& path, FolderFd& out);

  [[nodiscard]] bool valid() const { return fd_.valid(); }
  [[nodiscard]] int get() const { return fd_.get(); }
  // The folder's absolute path now, wherever it was moved since it was opened.
  [[nodiscard]] int Path(std::string& out) const;

  // Opens `relative` beneath this folder with `flags` (O_CLOEXEC is added) and `mode`.
  [[nodiscard]] int OpenBeneath(std::string_view relative, int flags, unsigned mode, bool noLinks,
                                UniqueFd& out) const;
  // Opens the folder `relative` ("." for this one) beneath this folder, no link followed.
  [[nodiscard]] int OpenFolderBeneath(std::string_view relative, FolderFd& out) const;

  // The facts of `name` in this folder (an empty name: the folder itself); `follow` follows a
  // final link.
  [[nodiscard]] int Stat(const std::string& name, bool follow, struct statx& info) const;
  // Removes the file or link `name` (never a folder: EISDIR).
  [[nodiscard]] int UnlinkFile(const std::string& name) const;
  [[nodiscard]] int RemoveFolder(const std::string& name) const;
  [[nodiscard]] int MakeFolder(const std::string& name, unsigned mode) const;
  // Moves `name` to `toName` in `to`, which is met as `target` says; `note` is told of a claim
  // (FolderRename.cpp).
  [[nodiscard]] int Rename(const std::string& name, const FolderFd& to, const std::string& toName,
                           RenameTarget target, const ClaimNote& note = {}) const;
  // Removes `name` when it is a claim a rename left: an empty file or folder of no permissions.
  // 0, EEXIST for any other entry (left as it is), or the errno.
  [[nodiscard]] int RemoveClaim(const std::string& name) const;
  // True while `name`, whose facts (found or opened under that name) are `info`, is a claim of
  // this folder that a rename of this process made and has not yet renamed over or removed: a name
  // in use, which no one else takes, reads or writes meanwhile.
  [[nodiscard]] bool HoldsClaim(const std::string& name, const struct statx& info) const;
  // The same for this folder itself.
  [[nodiscard]] bool IsClaim() const;
  // Swaps `name` and `toName` of `to` in one step: both must exist. ENOTSUP where the file system
  // cannot.
  [[nodiscard]] int Exchange(const std::string& name, const FolderFd& to,
                             const std::string& toName) const;
  // Sets the permission bits of `name` itself (a link is not followed).
  [[nodiscard]] int ChangeMode(const std::string& name, unsigned mode) const;

private:
  UniqueFd fd_;
};

// The names of an opened folder read one at a time ("." and ".." included, in the order the file
// system returns them): the stream holds a descriptor of its own on the folder and keeps its
// place between reads, so a reader takes only the names it asks for.
class FolderStream {
public:
  FolderStream() = default;

  // Opens the names of `folder` from the start.
  [[nodiscard]] static int Open(const FolderFd& folder, FolderStream& out);

  [[nodiscard]] bool valid() const { return dir_ != nullptr; }
  // The folder's descriptor, for calls relative to it; -1 when closed.
  [[nodiscard]] int get() const;
  // True with the next name; false at the end or on an error, which Error() then gives (0 at the
  // end).
  [[nodiscard]] bool Next(std::string& name);
  [[nodiscard]] int Error() const { return error_; }
  void Close() { dir_.reset(); }

private:
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, Closer> dir_;
  int error_ = 0;
};

// The mount an opened folder lies on.
struct Mount {
  uint64_t id = 0;      // the kernel's mount id
  bool unique = false;  // never given to another mount while the system runs (Linux 6.8 and
                        // later); else a later mount may take it
  dev_t device = 0;
};
[[nodiscard]] int MountOf(const FolderFd& folder, Mount& out);
// The file system an opened folder lies on, as every mount of it shows it: its type, its source
// and the folder of it that is mounted ("fuse.sshfs user@host:/srv /"), which a later mount of the
// same file system keeps (after a remount or a reboot) and another file system mounted in its
// place does not. ENOENT where the mount is not listed.
[[nodiscard]] int FileSystemOf(const FolderFd& folder, std::string& out);
// The id of this run of the system (/proc/sys/kernel/random/boot_id); empty where unknown.
[[nodiscard]] const std::string& BootId();

// The lines the renames of this process have to say, each once, of the mounts that refuse what
// they first tried: which call, why, and what they do instead. Taken from a shared list.
[[nodiscard]] std::vector<std::string> TakeFileSystemReports();

// The system call of this thread's FolderFd operations that last failed with an errno, as errno
// is kept: its name ("renameat2", "mknodat", ...), or empty when none did since they were
// forgotten.
[[nodiscard]] std::string_view LastFailedCall(int error);
// Forgets them, where an operation of several calls begins.
void ForgetFailedCalls();

// The text of the symbolic link at `path`.
[[nodiscard]] int ReadLink(const std::string& path, std::string& target);

// The facts of `name` in the folder open as `folderFd` (an empty name: the folder itself);
// `follow` follows a final link.
[[nodiscard]] int StatAt(int folderFd, const std::string& name, bool follow, struct statx& info);

// Calls on an opened file (0 or the errno).
// The type check: 0 for a regular file, EISDIR for a folder, else EINVAL.
[[nodiscard]] int RegularFileCheck(int fd, struct stat& info);
// The facts of the opened file itself, its birth time included where the file system keeps one.
[[nodiscard]] int StatOpened(int fd, struct statx& info);
// 0 while the opened file still has a name: the path the kernel gives it now leads to it; ENOENT
// once it has none (removed, or replaced by another entry), or the errno of finding out.
[[nodiscard]] int StillNamed(int fd);
// Makes reads and writes wait again (after an O_NONBLOCK open).
[[nodiscard]] int ClearNonBlocking(int fd);
// Takes the file's exclusive lock (flock) without waiting: EWOULDBLOCK while another open of the
// file holds it. It lasts until every descriptor of this open is closed.
[[nodiscard]] int LockExclusiveNow(int fd);
// Sets the last-write time (seconds since 1970); the last-access time stays.
[[nodiscard]] int SetModifiedTime(int fd, int64_t seconds);
// Sets the permission bits (0777 at most).
[[nodiscard]] int ChangeModeOf(int fd, unsigned mode);
// Reads front to back in blocks, passing each to `consume`; ECANCELED when it returns false.
[[nodiscard]] int ReadBlocks(int fd, size_t blockSize,
                             const std::function<bool(const char*, size_t)>& consume);

}  // namespace platform

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The file-system calls of the FTP file commands, transfers and listings: folder enumeration,
// entry facts, deletion, renaming, folder removal and file times. Paths are real native paths
// that the session has confined and checked already. Calls retry EINTR; failures give the errno.
namespace ftp {

// What a listing shows of one entry.
struct DirEntry {
  std::string name;
  bool folder = false;
  bool hidden = false;    // the name begins with "." (the entries "." and ".." are not hidden)
  bool readOnly = false;  // the owner has no write right
  bool symlink = false;   // the entry itself is a symbolic link
  int64_t size = 0;       // bytes (0 for a folder); the target's for a link that resolves
  int64_t modified = 0;   // last write, seconds since 1970 (UTC)
  int64_t created = 0;    // birth time where the file system keeps one, else the last write
};

// The facts of `path` (a link is followed; a dangling link is described by itself). The name is
// the last component of the path. False (errno in `error`) when it does not exist.
[[nodiscard]] bool StatEntry(const std::string& path, DirEntry& entry, int* error = nullptr);

// Calls `visit` for every entry of `folder` in the order the file system returns them, "." and
// ".." included, until it returns false. False when the folder cannot be read.
[[nodiscard]] bool ForEachEntry(const std::string& folder,
                                const std::function<bool(const DirEntry&)>& visit);

// True when `text` holds a "*" or "?".
[[nodiscard]] bool HasWildcard(std::string_view text);
// Matches `name` against a wildcard pattern: "*" any run, "?" one character, all else itself;
// "*.*" matches every name, as a file search does.
[[nodiscard]] bool MatchesPattern(std::string_view pattern, std::string_view name);

// Deletes a file (never a folder): 0 or the errno.
[[nodiscard]] int DeleteFile(const std::string& path);
// Removes an empty folder: 0 or the errno.
[[nodiscard]] int RemoveEmptyFolder(const std::string& path);
// Moves `from` to `to` unless `to` exists: 0 or the errno (EEXIST then).
[[nodiscard]] int RenameNoReplace(const std::string& from, const std::string& to);
// Sets the last-write time of a regular file opened for writing (the last-access time stays):
// 0 or the errno (EISDIR for a folder, EACCES for a file that cannot be written).
[[nodiscard]] int SetModifiedTime(const std::string& path, int64_t seconds);

// Sets the permission bits (0777 at most; set-id and sticky bits are never set) of a file or
// folder: 0 or the errno.
[[nodiscard]] int ChangeMode(const std::string& path, unsigned mode);

// Reads a regular file front to back in blocks of `blockSize` bytes, passing each to `consume`;
// stops early when `consume` returns false. 0 when the whole file was read, ECANCELED when
// stopped, else the errno of the open or read.
[[nodiscard]] int ReadFileBlocks(const std::string& path, size_t blockSize,
                                 const std::function<bool(const char*, size_t)>& consume);

}  // namespace ftp

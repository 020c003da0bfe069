#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FolderFd.h"
#include "session/ClientDescriptors.h"

namespace session {

// What a listing shows of one entry.
struct DirEntry {
  std::string name;
  bool folder = false;
  bool hidden = false;    // the name begins with "." (the entries "." and ".." are not hidden)
  bool readOnly = false;  // the owner has no write right
  bool symlink = false;   // the entry itself is a symbolic link
  uint32_t mode = 0;      // type and permission bits (S_IFMT | 0777) of what is described
  int64_t size = 0;       // bytes (0 for a folder); the target's for a link that resolves
  int64_t modified = 0;   // last write, seconds since 1970 (UTC)
  int64_t created = 0;    // birth time where the file system keeps one, else the last write
};

// Fills the type, permission, size and time facts of an entry.
void TakeFacts(const struct statx& info, DirEntry& entry);

// Fills the facts of `name` in the folder open as `folderFd` (an empty name: the folder itself),
// keeping `entry.name`; a link is followed with `follow` unless it dangles. False when the entry
// is missing.
[[nodiscard]] bool DescribeEntry(int folderFd, const std::string& name, bool follow,
                                 DirEntry& entry);

// The entries of an opened folder, read and described one at a time as a listing asks for them
// (links followed unless they dangle, as listings show them; entries of reserved names left out).
// The folder stays open by its own descriptor: what is read is the folder that was opened, and only
// the entries asked for are held.
class FolderEntries {
public:
  // Opens the entries of `folder` from the start; while open they count in `share` (the user's,
  // for a listing the client holds).
  [[nodiscard]] int Open(const platform::FolderFd& folder,
                         std::shared_ptr<DescriptorShare> share = nullptr);
  [[nodiscard]] bool IsOpen() const { return names_.valid(); }
  // True with the next entry still there; false at the end or on an error, which Error() then
  // gives (0 at the end).
  [[nodiscard]] bool Next(DirEntry& entry);
  [[nodiscard]] int Error() const { return names_.Error(); }
  // Lets the folder go.
  void Close() {
    names_.Close();
    held_ = {};
  }

private:
  platform::FolderStream names_;
  HeldDescriptor held_;
};

}  // namespace session

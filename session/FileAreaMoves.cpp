// The read right across a move: a user may not move what it cannot read into a place where it
// could read it.
#include <sys/stat.h>

#include <cerrno>

#include "accounts/PathRights.h"
#include "session/FileArea.h"

namespace session {

namespace {

constexpr unsigned kStandInMode = 0700;

}  // namespace

int FileArea::MoveGivesNoRead(const AreaEntry& from, const AreaEntry& to) const {
  if (Unrestricted()) return 0;
  struct statx info {};
  if (const int error = from.folder.Stat(from.name, false, info)) return error;
  if (!S_ISDIR(info.stx_mode)) {
    if (Allows(FileOp::kRead, from)) return 0;
    return Allows(FileOp::kRead, to) ? EACCES : 0;
  }
  platform::FolderFd moved;
  if (const int error = from.folder.OpenFolderBeneath(from.name, moved)) return error;
  if (Right(AsFolder(from.real), kAccessRead, moved.get()) == kRightAllowed) return 0;
  // The rights check judges folders that exist: the target is judged on an empty folder standing
  // in its place for the moment, and an account judged by its own file rights on the folder moved.
  if (const int error = to.folder.MakeFolder(to.name, kStandInMode)) return error;
  const bool readable = Right(AsFolder(to.real), kAccessRead, moved.get()) == kRightAllowed;
  (void)to.folder.RemoveFolder(to.name);
  return readable ? EACCES : 0;
}

}  // namespace session

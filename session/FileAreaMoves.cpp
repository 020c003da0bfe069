// Moves within the area: one change of the user's, and never one that lets the user read what
// it could not read where it was.
#include <sys/stat.h>

#include <cerrno>

#include "session/FileArea.h"

namespace session {

namespace {

using MoveSeam = std::function<void(const std::string&, const std::string&)>;

std::mutex seamLock;
MoveSeam moveSeam;  // guarded by seamLock

void RunMoveSeam(const std::string& from, const std::string& to) {
  MoveSeam seam;
  {
    std::scoped_lock guard(seamLock);
    seam = moveSeam;
  }
  if (seam) seam(from, to);
}

}  // namespace

void FileArea::SetMoveSeam(MoveSeam seam) {
  std::scoped_lock guard(seamLock);
  moveSeam = std::move(seam);
}

int FileArea::RenameNoReplace(const AreaEntry& from, const AreaEntry& to) {
  if (from.name.empty() || to.name.empty()) return EBUSY;
  // No other change of the user's runs between what is judged here and the move.
  const std::unique_lock held = HoldChanges();
  struct statx judged {};
  if (const int error = from.folder.Stat(from.name, false, judged)) return error;
  if (!MoveGivesNoRead(from, judged, to)) return EACCES;
  RunMoveSeam(from.real, to.real);
  if (const int error = from.folder.Rename(from.name, to.folder, to.name, false)) return error;
  // Another account's session or the administrator may have put another entry at the name since
  // it was judged: that one goes back at once.
  struct statx moved {};
  const bool judgedMoved =
      to.folder.Stat(to.name, false, moved) == 0 && IdOf(moved) == IdOf(judged);
  if (!judgedMoved) (void)to.folder.Rename(to.name, from.folder, from.name, false);
  NotePlacesMoved();
  return judgedMoved ? 0 : EACCES;
}

bool FileArea::MoveGivesNoRead(const AreaEntry& from, const struct statx& judged,
                               const AreaEntry& to) const {
  if (Unrestricted()) return true;
  const bool folder = S_ISDIR(judged.stx_mode);
  if (folder || S_ISLNK(judged.stx_mode)) return !MoveLetsRead(from.real, to.real, folder);
  return Allows(FileOp::kRead, from) || !Allows(FileOp::kRead, to);
}

bool FileArea::MoveLetsRead(const std::string& from, const std::string& to, bool folder) const {
  return !Unrestricted() && moves_ && moves_(from, to, folder);
}

}  // namespace session

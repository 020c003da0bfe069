// Moves within the area: one change of the user's, and never one that lets the user read what
// it could not read where it was.
#include <sys/stat.h>

#include <cerrno>

#include "session/FileArea.h"

namespace session {

int FileArea::RenameNoReplace(const AreaEntry& from, const AreaEntry& to) {
  if (from.name.empty() || to.name.empty()) return EBUSY;
  // No commit, removal or recount of the user's runs between what is judged here and the move.
  const std::unique_lock held = HoldQuotaChanges();
  if (const int error = MoveGivesNoRead(from, to)) return error;
  return from.folder.Rename(from.name, to.folder, to.name, false);
}

int FileArea::MoveGivesNoRead(const AreaEntry& from, const AreaEntry& to) const {
  if (Unrestricted()) return 0;
  struct statx info {};
  if (const int error = from.folder.Stat(from.name, false, info)) return error;
  const bool folder = S_ISDIR(info.stx_mode);
  if (folder || S_ISLNK(info.stx_mode))
    return MoveLetsRead(from.real, to.real, folder) ? EACCES : 0;
  if (Allows(FileOp::kRead, from)) return 0;
  return Allows(FileOp::kRead, to) ? EACCES : 0;
}

bool FileArea::MoveLetsRead(const std::string& from, const std::string& to, bool folder) const {
  return !Unrestricted() && moves_ && moves_(from, to, folder);
}

}  // namespace session

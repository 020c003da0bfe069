// Changes of names within the area: each one change of the user's, made on the entry it judged,
// and never one that lets the user read what it could not read before.
#include <sys/stat.h>

#include <cerrno>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "session/FileArea.h"

namespace session {

namespace {

using ChangeSeam = std::function<void(FileArea::ChangeStep, const std::string&)>;

std::mutex seamLock;
ChangeSeam changeSeam;  // guarded by seamLock

void RunSeam(FileArea::ChangeStep step, const platform::FolderFd& folder, const std::string& name) {
  ChangeSeam seam;
  {
    std::scoped_lock guard(seamLock);
    seam = changeSeam;
  }
  std::string real;
  if (seam && folder.Path(real) == 0) seam(step, AsFolder(real) + name);
}

// A folder or a link: where rules lead may change when it moves or goes.
bool LeadsRules(const struct statx& info) {
  return S_ISDIR(info.stx_mode) || S_ISLNK(info.stx_mode);
}

}  // namespace

void FileArea::SetChangeSeam(ChangeSeam seam) {
  std::scoped_lock guard(seamLock);
  changeSeam = std::move(seam);
}

int FileArea::TakeJudged(SetAside& aside, const platform::FolderFd& folder, const std::string& name,
                         const struct statx& judged) {
  RunSeam(ChangeStep::kJudged, folder, name);
  if (const int error = aside.Take()) return error;
  RunSeam(ChangeStep::kSetAside, folder, name);
  struct statx found {};
  return aside.Stat(found) == 0 && IdOf(found) == IdOf(judged) ? 0 : EACCES;
}

int FileArea::RenameNoReplace(const AreaEntry& from, const AreaEntry& to) {
  if (from.name.empty() || to.name.empty()) return EBUSY;
  // No other change of the user's runs between what is judged here and the move.
  const std::unique_lock held = HoldChanges();
  struct statx judged {};
  if (const int error = from.folder.Stat(from.name, false, judged)) return error;
  if (!MoveGivesNoRead(from, judged, to)) return EACCES;
  if (struct statx there{}; to.folder.Stat(to.name, false, there) == 0) return EEXIST;
  SetAside aside(from.folder, from.name, systemLog_);
  if (const int error = TakeJudged(aside, from.folder, from.name, judged)) return error;
  if (const int error = aside.MoveTo(to.folder, to.name)) return error;
  if (LeadsRules(judged)) NotePlacesMoved(from.real, to.real);
  return 0;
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

int FileArea::Unlink(const AreaEntry& entry) {
  if (entry.name.empty()) return EISDIR;
  return Unlink(entry.folder, entry.name);
}

int FileArea::Unlink(const platform::FolderFd& folder, const std::string& name) {
  const std::unique_lock held = HoldChanges();
  struct statx judged {};
  if (const int error = folder.Stat(name, false, judged)) return error;
  if (S_ISDIR(judged.stx_mode)) return EISDIR;
  if (S_ISLNK(judged.stx_mode)) {
    std::string real;
    if (const int error = folder.Path(real)) return error;
    if (MoveLetsRead(AsFolder(real) + name, {}, false)) return EACCES;
  }
  SetAside aside(folder, name, systemLog_);
  if (const int error = TakeJudged(aside, folder, name, judged)) return error;
  if (const int error = aside.Remove()) return error;
  if (std::string real; LeadsRules(judged))
    NotePlacesMoved(folder.Path(real) == 0 ? AsFolder(real) + name : std::string(), {});
  if (quota_ && S_ISREG(judged.stx_mode))
    quota_->Unnamed(IdOf(judged), SizeOf(judged), judged.stx_nlink <= 1);
  return 0;
}

int FileArea::RemoveFolder(const AreaEntry& entry) {
  if (entry.name.empty()) return EBUSY;
  const std::unique_lock held = HoldChanges();
  if (!Allows(FileOp::kRemoveFolder, entry)) return EACCES;
  if (const int error = entry.folder.RemoveFolder(entry.name)) return error;
  NotePlacesMoved(entry.real, {});
  return 0;
}

int FileArea::ReplaceFile(const platform::FolderFd& folder, const std::string& from, int64_t bytes,
                          const std::string& to) {
  const std::unique_lock held = HoldChanges();
  // What the file replaced gives back now, not when the new one was begun: it may be gone,
  // emptied, or held open meanwhile.
  struct statx judged {};
  const int found = folder.Stat(to, false, judged);
  if (found != 0 && found != ENOENT) return found;
  const bool replaces = found == 0;
  if (replaces && !S_ISREG(judged.stx_mode)) return S_ISDIR(judged.stx_mode) ? EISDIR : EINVAL;
  const bool lastName = judged.stx_nlink <= 1;
  const bool counted = quota_ && replaces;
  const int64_t freed =
      counted ? quota_->GivenBackUnnamed(IdOf(judged), SizeOf(judged), lastName) : 0;
  if (quota_ && !quota_->MayReplace(bytes, freed)) return EDQUOT;
  SetAside aside(folder, to, systemLog_);
  if (replaces) {
    if (const int error = TakeJudged(aside, folder, to, judged)) return error;
  }
  if (const int error = folder.Rename(from, folder, to, false)) return error;
  if (replaces && aside.Remove() == 0 && counted)
    quota_->Unnamed(IdOf(judged), SizeOf(judged), lastName);
  return 0;
}

}  // namespace session

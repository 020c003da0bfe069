// Changes of names within the area: each one change of the user's, made on the entry it judged, in
// the folder where it judged it, and never one that lets the user read what it could not read
// before.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/SystemInfo.h"
#include "platform/FolderFd.h"
#include "session/FileArea.h"
#include "session/ReservedNames.h"
#include "text/ProtocolText.h"

namespace session {

namespace {

using ChangeSeam = std::function<void(FileArea::ChangeStep, const std::string&)>;

// Tries of a replacement whose target appears or goes while it is made.
constexpr int kReplaceAttempts = 8;

// Read without seamLock, so an action costs one atomic load while no seam is set.
std::atomic<bool> seamSet{false};  // a seam is set: every action looks for it
std::mutex seamLock;
ChangeSeam changeSeam;  // guarded by seamLock

// An answer a change gives its client of what it found, not a failure of the file system: a
// refusal, a name taken, in use or missing, an entry of the wrong kind, a folder not empty, the
// quota or the descriptors used up (reported apart).
bool IsAnswer(int error) {
  // Zero is listed too, so ChangeEnded logs no failure for a change that succeeded. An error
  // outside the list, such as EINVAL, is logged when a failed call was recorded for it.
  switch (error) {
    case 0:
    case EACCES:
    case EEXIST:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENOTEMPTY:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case EBUSY:
      return true;
    default:
      return false;
  }
}

// A folder or a link: where rules lead may change when it moves or goes.
bool LeadsRules(const struct statx& info) {
  return S_ISDIR(info.stx_mode) || S_ISLNK(info.stx_mode);
}

}  // namespace

void FileArea::SetChangeSeam(ChangeSeam seam) {
  std::scoped_lock guard(seamLock);
  // Set before the move below, which may leave `seam` empty.
  seamSet = static_cast<bool>(seam);
  changeSeam = std::move(seam);
}

void FileArea::AtStep(ChangeStep step, const std::string& judged) {
  if (!seamSet) return;
  ChangeSeam seam;
  {
    // The seam is copied out and called with the lock released, so it may itself call
    // SetChangeSeam. The copy is tested again because the seam may have been cleared after seamSet
    // was read.
    std::scoped_lock guard(seamLock);
    seam = changeSeam;
  }
  if (seam) seam(step, judged);
}

// Asks the open folder for its present path and compares that with the judged one. Both pass
// through AsFolder so that they compare in one form. A folder moved or renamed since gives EACCES.
int FileArea::WhereJudged(const platform::FolderFd& folder, std::string_view judgedFolder) {
  std::string now;
  if (const int error = folder.Path(now)) return error;
  return AsFolder(now) == AsFolder(judgedFolder) ? 0 : EACCES;
}

int FileArea::WhereJudged(const AreaEntry& entry) {
  return WhereJudged(entry.folder, FolderOf(entry));
}

// Takes the entry aside first and checks it afterwards: a check before the taking would leave a
// gap in which another entry could get the name. Callers go on to move or remove only on 0.
int FileArea::TakeJudged(SetAside& aside, const platform::FolderFd& folder, const std::string& name,
                         const std::string& judgedFolder, const struct statx& judged) {
  const std::string path = AsFolder(judgedFolder) + name;
  AtStep(ChangeStep::kJudged, path);
  if (const int error = aside.Take()) return error;
  AtStep(ChangeStep::kSetAside, path);
  struct statx found {};
  // Compares identity, not name: another entry put under the same name since the judging is
  // refused here.
  if (aside.Stat(found) != 0 || IdOf(found) != IdOf(judged)) return EACCES;
  return WhereJudged(folder, judgedFolder);
}

int FileArea::RenameNoReplace(const AreaEntry& from, const AreaEntry& to) {
  // Clears failed calls left by earlier work, so that ChangeEnded reports those of this change.
  // The move itself runs as ChangeEnded's argument, before its body.
  platform::ForgetFailedCalls();
  return ChangeEnded(MoveJudged(from, to), [&] {
    return "Move of '" + NeutralizeClientText(from.real) + "' to '" +
           NeutralizeClientText(to.real) + "'";
  });
}

// Judges both ends under the change lock, takes the source aside, checks it and only then gives it
// the new name.
int FileArea::MoveJudged(const AreaEntry& from, const AreaEntry& to) {
  if (from.name.empty() || to.name.empty()) return EBUSY;
  AtStep(ChangeStep::kReached, from.real);
  // No other change of the user's runs between what is judged here and the move.
  const std::unique_lock held = HoldChanges();
  if (const int error = WhereJudged(from)) return error;
  if (const int error = WhereJudged(to)) return error;
  struct statx judged {};
  if (const int error = from.folder.Stat(from.name, false, judged)) return error;
  if (from.folder.HoldsClaim(from.name, judged)) return EBUSY;
  if (!MoveGivesNoRead(from, judged, to)) return EACCES;
  // Only a successful Stat refuses here. With any error the move goes on, and MoveTo gives the
  // final answer.
  if (struct statx there{}; to.folder.Stat(to.name, false, there) == 0) return EEXIST;
  SetAside aside(from.folder, from.name, systemLog_);
  if (const int error = TakeJudged(aside, from.folder, from.name, FolderOf(from), judged))
    return error;
  // TakeJudged has checked the source folder again; the target folder may have moved since its
  // first check as well, so it is checked last, just before the move.
  if (const int error = WhereJudged(to)) return error;
  if (const int error = aside.MoveTo(to.folder, to.name)) return error;
  if (LeadsRules(judged)) NotePlacesMoved(from.real, to.real);
  return 0;
}

// Hands `error` back unchanged. The description is a function so that its text is built only when
// a failure is logged.
int FileArea::ChangeEnded(int error, const std::function<std::string()>& change) const {
  if (!systemLog_) return error;
  // Pending reports are taken and logged even when the change succeeded.
  for (const std::string& line : platform::TakeFileSystemReports()) systemLog_(line);
  const std::string_view call = platform::LastFailedCall(error);
  if (!IsAnswer(error) && !call.empty())
    systemLog_(change() + " failed: " + std::string(call) + ": " + GetErrorText(error));
  return error;
}

bool FileArea::MoveGivesNoRead(const AreaEntry& from, const struct statx& judged,
                               const AreaEntry& to) const {
  // A plain file is refused only if it is unreadable where it lies and readable where it goes.
  // Folders and links go through MoveLetsRead instead, since moving one may change where rules
  // lead.
  if (Unrestricted()) return true;
  const bool folder = S_ISDIR(judged.stx_mode);
  if (folder || S_ISLNK(judged.stx_mode)) return !MoveLetsRead(from.real, to.real, folder);
  return Allows(FileOp::kRead, from) || !Allows(FileOp::kRead, to);
}

bool FileArea::MoveLetsRead(const std::string& from, const std::string& to, bool folder) const {
  // With no moves_ set the answer is false, and so it is for an unrestricted user.
  return !Unrestricted() && moves_ && moves_(from, to, folder);
}

int FileArea::Unlink(const AreaEntry& entry) {
  if (entry.name.empty()) return EISDIR;
  return Unlink(entry.folder, entry.name, FolderPart(entry.real));
}

int FileArea::Unlink(const platform::FolderFd& folder, const std::string& name,
                     const std::string& judgedFolder) {
  platform::ForgetFailedCalls();
  return ChangeEnded(UnlinkJudged(folder, name, judgedFolder), [&] {
    return "Removal of '" + NeutralizeClientText(AsFolder(judgedFolder) + name) + "'";
  });
}

// Follows the order of MoveJudged: place, entry, claim and kind are checked before the entry is
// taken aside, and it is removed only once TakeJudged has confirmed it.
int FileArea::UnlinkJudged(const platform::FolderFd& folder, const std::string& name,
                           const std::string& judgedFolder) {
  const std::string path = AsFolder(judgedFolder) + name;
  AtStep(ChangeStep::kReached, path);
  const std::unique_lock held = HoldChanges();
  if (const int error = WhereJudged(folder, judgedFolder)) return error;
  struct statx judged {};
  if (const int error = folder.Stat(name, false, judged)) return error;
  if (folder.HoldsClaim(name, judged)) return EBUSY;
  if (S_ISDIR(judged.stx_mode)) return EISDIR;
  // Removing a link is judged as a move with an empty target, because rules may lead through it.
  if (S_ISLNK(judged.stx_mode) && MoveLetsRead(path, {}, false)) return EACCES;
  SetAside aside(folder, name, systemLog_);
  if (const int error = TakeJudged(aside, folder, name, judgedFolder, judged)) return error;
  if (const int error = aside.Remove()) return error;
  if (LeadsRules(judged)) NotePlacesMoved(path, {});
  // The quota is told only after the name is gone. The link count comes from before the removal: 1
  // means this was the last name, while 2 means another hard link still holds the data.
  if (quota_ && S_ISREG(judged.stx_mode))
    quota_->Unnamed(IdOf(judged), SizeOf(judged), judged.stx_nlink <= 1);
  return 0;
}

// Removes the file only while the name still holds the regular file described by `made`; anything
// else there stays and gives EEXIST.
int FileArea::RemoveUpload(const platform::FolderFd& folder, const std::string& name,
                           const struct statx& made) {
  const std::unique_lock held = HoldChanges();
  struct statx found {};
  if (const int error = folder.Stat(name, false, found)) return error;
  if (!S_ISREG(found.stx_mode) || IdOf(found) != IdOf(made)) return EEXIST;
  if (const int error = folder.UnlinkFile(name)) return error;
  if (quota_) quota_->Unnamed(IdOf(found), SizeOf(found), found.stx_nlink <= 1);
  return 0;
}

int FileArea::RemoveFolder(const AreaEntry& entry) {
  platform::ForgetFailedCalls();
  return ChangeEnded(RemoveFolderJudged(entry), [&] {
    return "Removal of the folder '" + NeutralizeClientText(entry.real) + "'";
  });
}

int FileArea::RemoveFolderJudged(const AreaEntry& entry) {
  if (entry.name.empty()) return EBUSY;
  AtStep(ChangeStep::kReached, entry.real);
  const std::unique_lock held = HoldChanges();
  if (const int error = WhereJudged(entry)) return error;
  // The right is judged under the lock, after the folder's place was confirmed, so it applies to
  // where the entry lies now.
  if (!Allows(FileOp::kRemoveFolder, entry)) return EACCES;
  struct statx judged {};
  // A failed Stat does not end the removal: it only skips the claim check, and RemoveFolder then
  // gives the error.
  const int found = entry.folder.Stat(entry.name, false, judged);
  if (found == 0 && entry.folder.HoldsClaim(entry.name, judged)) return EBUSY;
  const int error = entry.folder.RemoveFolder(entry.name);
  // POSIX lets a folder that is not empty be reported with either error.
  if (error == ENOTEMPTY || error == EEXIST) ReportReservedIn(entry);
  if (error != 0) return error;
  NotePlacesMoved(entry.real, {});
  return 0;
}

// Explains in the log why a folder that looks empty to its users could not be removed. It changes
// nothing, and gives up silently if the folder cannot be opened.
void FileArea::ReportReservedIn(const AreaEntry& entry) const {
  platform::FolderFd folder;
  platform::FolderStream names;
  if (!systemLog_ || entry.folder.OpenFolderBeneath(entry.name, folder) != 0 ||
      platform::FolderStream::Open(folder, names) != 0) {
    return;
  }
  // Names are collected first, because one ordinary name found later means nothing is to be
  // logged.
  std::vector<std::string> reserved;
  for (std::string name; names.Next(name);) {
    if (name == "." || name == "..") continue;
    if (!IsReservedName(name)) return;  // the folder is not empty to its users
    reserved.push_back(std::move(name));
  }
  const std::string path = AsFolder(entry.real);
  for (const std::string& name : reserved) {
    systemLog_("Folder '" + NeutralizeClientText(path) + "' not removed: it holds '" +
               NeutralizeClientText(path + name) +
               "', which no client reaches (an upload under way, or an entry an unfinished change "
               "set aside)");
  }
}

int FileArea::ReplaceFile(const platform::FolderFd& folder, const std::string& from, int64_t bytes,
                          const std::string& to, ReservedNote& note) {
  platform::ForgetFailedCalls();
  return ChangeEnded(PlaceUpload(folder, from, bytes, to, note), [&] {
    // Looked up only when the text is needed; if the lookup fails, the message does without the
    // folder.
    std::string place;
    (void)folder.Path(place);
    return "Upload to '" + NeutralizeClientText(AsFolder(place) + to) + "'";
  });
}

// Puts the finished upload under its name: by a rename if the name is free, by ExchangeJudged if a
// regular file is there. The target is judged afresh on each try.
int FileArea::PlaceUpload(const platform::FolderFd& folder, const std::string& from, int64_t bytes,
                          const std::string& to, ReservedNote& note) {
  std::string place;
  if (const int error = folder.Path(place)) return error;
  AtStep(ChangeStep::kReached, AsFolder(place) + to);
  // The folder may move while this waits for the lock, so its path is read again below and the
  // rights are judged on that.
  const std::unique_lock held = HoldChanges();
  // The upload's write is judged where its folder lies now, which must still be in the area.
  if (const int error = folder.Path(place)) return error;
  place = AsFolder(place);
  if (!PartHolding(place) || HasReservedComponent(place) ||
      JudgeRule(RuleOf(FileOp::kWrite), folder, place + to, to) != kRightAllowed) {
    return EACCES;
  }
  // For example, the target is missing at Stat but made before the rename: EEXIST starts the next
  // try, which finds it and exchanges. When the tries run out, the answer is EEXIST.
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    struct statx judged {};
    const int found = folder.Stat(to, false, judged);
    // ENOENT is no failure here: it means the name is free.
    if (found != 0 && found != ENOENT) return found;
    const bool replaces = found == 0;
    if (replaces && folder.HoldsClaim(to, judged)) return EBUSY;
    if (replaces && !S_ISREG(judged.stx_mode)) return S_ISDIR(judged.stx_mode) ? EISDIR : EINVAL;
    // What the file replaced gives back now, not when the upload was begun: it may have been
    // emptied, or be held open meanwhile.
    const int64_t freed =
        quota_ && replaces
            ? quota_->GivenBackUnnamed(IdOf(judged), SizeOf(judged), judged.stx_nlink <= 1)
            : 0;
    if (quota_ && !quota_->MayReplace(bytes, freed)) return EDQUOT;
    if (replaces) {
      const int error = ExchangeJudged(folder, from, to, place, judged, note);
      if (error != ENOENT) return error;  // gone meanwhile: judged again
      continue;
    }
    // The claim is noted through the callback handed to Rename, and cleared again if the rename
    // fails.
    const int error = folder.Rename(from, folder, to, platform::RenameTarget::kFree,
                                    [&] { return note.NoteClaim(folder, to); });
    if (error != 0) note.ClearClaim();
    if (error == EEXIST) continue;  // made meanwhile: judged again
    if (error != 0) return error;
    // The folder may have moved during the rename; then the file goes back under the upload's name
    // and the change is refused.
    if (WhereJudged(folder, place) != 0) {
      note.ClearClaim();
      (void)folder.Rename(to, folder, from, platform::RenameTarget::kOwnFresh);
      return EACCES;
    }
    note.Drop();
    return 0;
  }
  return EEXIST;
}

int FileArea::ExchangeJudged(const platform::FolderFd& folder, const std::string& from,
                             const std::string& to, const std::string& place,
                             const struct statx& judged, ReservedNote& note) {
  // Noted before the exchange, because afterwards the old file lies under the upload's name.
  if (const int error = note.NoteReplacing(judged, to)) return error;
  AtStep(ChangeStep::kJudged, place + to);
  const int exchanged = folder.Exchange(from, folder, to);
  if (exchanged == ENOTSUP) return RenameOverJudged(folder, from, to, place, judged, note);
  if (exchanged != 0) return exchanged;
  AtStep(ChangeStep::kSetAside, place + to);
  struct statx found {};
  // After the exchange `from` names what was at `to`. It is deleted only if it is the judged file
  // and the folder has not moved.
  if (folder.Stat(from, false, found) == 0 && IdOf(found) == IdOf(judged) &&
      WhereJudged(folder, place) == 0) {
    // The new file is already in place, so the upload counts as done. The quota is not told, since
    // the old file still exists.
    if (folder.UnlinkFile(from) != 0) {
      note.Leave();  // the start removes it
      return 0;
    }
    if (quota_) quota_->Unnamed(IdOf(judged), SizeOf(judged), judged.stx_nlink <= 1);
    note.Drop();
    return 0;
  }
  // Another entry, or another place: all goes back as it was.
  if (folder.Exchange(from, folder, to) == 0) return EACCES;
  // The upload's file left the name meanwhile: what was found there goes back under it, if free.
  const int error = folder.Rename(from, folder, to, platform::RenameTarget::kFree,
                                  [&] { return note.NoteClaim(folder, to); });
  // Either the entry is back under its name, or nothing was left to put back.
  if (error == 0 || error == ENOENT) return EACCES;
  note.ClearClaim();
  if (systemLog_) systemLog_(KeptAside(folder, from, to, error));
  note.Leave();
  return EACCES;
}

// Used where the file system cannot exchange two names. All checks come before the rename, since
// renaming over the old file cannot be undone.
int FileArea::RenameOverJudged(const platform::FolderFd& folder, const std::string& from,
                               const std::string& to, const std::string& place,
                               const struct statx& judged, ReservedNote& note) {
  AtStep(ChangeStep::kSetAside, place + to);
  struct statx found {};
  if (const int error = folder.Stat(to, false, found)) return error;  // ENOENT: judged again
  if (IdOf(found) != IdOf(judged) || WhereJudged(folder, place) != 0) return EACCES;
  if (const int error = folder.Rename(from, folder, to, platform::RenameTarget::kReplaced))
    return error;
  note.Drop();
  if (quota_) quota_->Unnamed(IdOf(judged), SizeOf(judged), judged.stx_nlink <= 1);
  return 0;
}

}  // namespace session

/*
 * Moves an entry to a reserved name while a change runs, then moves it on, deletes it or restores
 * it. Take writes the note before the rename and sets aside_ once the entry is held, so the other
 * calls find nothing to act on until then. When the entry has left that name, Done clears aside_
 * and the note together.
 */
#include "session/SetAside.h"

#include <cerrno>
#include <utility>

namespace session {

SetAside::SetAside(const platform::FolderFd& folder, std::string name, Report report)
    : folder_(folder), name_(std::move(name)), report_(std::move(report)) {}

int SetAside::Take() {
  // An entry already under a reserved name is used where it lies: no note, no rename, and PutBack
  // leaves it there.
  if (IsReservedName(name_)) {
    aside_ = name_;
    return 0;
  }
  for (int attempt = 0; attempt < kReservedNameAttempts; ++attempt) {
    const std::string reserved = NewReservedName();
    const int noted = note_.WriteSetAside(folder_, reserved, name_);
    if (noted == EEXIST) continue;
    if (noted != 0) {
      if (report_) report_("Change refused: " + NoteFailure(noted));
      return noted;
    }
    const int error = folder_.Rename(name_, folder_, reserved, platform::RenameTarget::kOwnFresh);
    if (error == 0) {
      aside_ = reserved;
      return 0;
    }
    // The entry did not move, so the note has nothing to describe; only a name collision earns
    // another attempt.
    note_.Drop();
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int SetAside::Stat(struct statx& out) const {
  return aside_.empty() ? ENOENT : folder_.Stat(aside_, false, out);
}

int SetAside::MoveTo(const platform::FolderFd& to, const std::string& name) {
  if (aside_.empty()) return ENOENT;
  const int error = folder_.Rename(aside_, to, name, platform::RenameTarget::kFree,
                                   [&] { return note_.NoteClaim(to, name); });
  if (error == 0)
    Done();
  else
    note_.ClearClaim();
  return error;
}

int SetAside::Remove() {
  if (aside_.empty()) return ENOENT;
  const int error = folder_.UnlinkFile(aside_);
  if (error == 0) Done();
  return error;
}

void SetAside::PutBack() {
  if (aside_.empty() || aside_ == name_) return Done();
  const int error = folder_.Rename(aside_, folder_, name_, platform::RenameTarget::kFree,
                                   [&] { return note_.NoteClaim(folder_, name_); });
  // ENOENT counts as finished: no entry is left to restore.
  if (error == 0 || error == ENOENT) return Done();
  // Its note stays, for the start that finds the name free.
  note_.ClearClaim();
  if (report_) report_(KeptAside(folder_, aside_, name_, error));
  aside_.clear();
  note_.Leave();
}

void SetAside::Done() {
  aside_.clear();
  note_.Drop();
}

}  // namespace session

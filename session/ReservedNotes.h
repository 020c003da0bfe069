#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FolderFd.h"
#include "platform/UniqueFd.h"
#include "session/ClientDescriptors.h"
#include "session/ReservedNames.h"

namespace session {

// The note of one entry of a reserved name (ReservedNames.h): a file of its own in the "uploads"
// folder of the site's data folder (0600), named by the reserved name's digits. It is written
// before the entry lies under that name and removed once it no longer does, so a server that ends
// meanwhile leaves the note to the next start. It holds the entry's absolute path, then after a NUL
// either
//  - for a web upload's file, the file's identity (device and inode) once it is made, so that a
//    start removes that file only; or
//  - for an entry set aside while a change is made, a second NUL and the name the entry goes back
//    to in its folder, where a start puts it back.
// The note stays open and locked (flock) while it stands, so a start leaves a live change of
// another process alone; nothing else is held open for it.
class ReservedNote {
public:
  ReservedNote() = default;
  ~ReservedNote() { Drop(); }
  ReservedNote(const ReservedNote&) = delete;
  ReservedNote& operator=(const ReservedNote&) = delete;

  // Notes the upload's file `name` (NewReservedName) about to be made in `folder`, the note
  // counted in `share` (none: not counted) while it stands: 0, EEXIST when that name is taken,
  // EINVAL for a name of another form, EMFILE when the note would take a descriptor the sessions
  // may not take (ClientOpenShortage), or the errno of the notes folder (nothing noted then).
  [[nodiscard]] int Write(const platform::FolderFd& folder, const std::string& name,
                          std::shared_ptr<DescriptorShare> share = nullptr);
  // Notes the entry about to be set aside under `name` in `folder`, to go back to `back` there.
  // The same answers, but the note lasts a moment and counts in no share: EMFILE when it would
  // leave the process fewer descriptors than it keeps for its own files (MomentaryOpenShortage).
  [[nodiscard]] int WriteSetAside(const platform::FolderFd& folder, const std::string& name,
                                  std::string_view back);
  // Adds the identity of the upload's file just made, open as `made`: 0 or the errno.
  [[nodiscard]] int NoteMade(int made);
  // Removes the note, if one was written.
  void Drop();
  // Leaves the note to the next start (its entry could not be removed).
  void Leave();

private:
  // Writes the note of `name` in `folder`: its path and `rest`.
  [[nodiscard]] int Begin(const platform::FolderFd& folder, const std::string& name,
                          std::string_view rest);

  std::string name_;           // the note's name in the notes folder
  size_t pathSize_ = 0;        // the bytes of the path it holds, where the identity goes
  platform::UniqueFd fd_;      // holds the note's lock
  HeldDescriptor descriptor_;  // the note in its user's share
};

// Why a note could not be made, for log lines: "can't make its note in 'FOLDER' (WHY)", with WHY
// the error's text, "a link, which is not followed" or "too few descriptors".
[[nodiscard]] std::string NoteFailure(int error);

// What a start made of the notes that no live process holds: the changes an earlier run left
// unfinished.
struct SettledNotes {
  size_t removed = 0;  // uploads' files removed
  size_t putBack = 0;  // entries set aside, put back under their names
  // The entries set aside that stay under their reserved names, another entry having taken the
  // name they go back to: the reserved path and that name, a pair each.
  std::vector<std::pair<std::string, std::string>> kept;
};

// Settles the notes no live process holds, then removes them: an upload's file is removed only
// when it is still the file noted (the same device and inode, a regular file of a reserved name
// reached through no link; a note without the identity removes nothing); an entry set aside goes
// back under its name in its folder (reached through no link), never over another entry.
[[nodiscard]] SettledNotes SettleReservedNotes();

}  // namespace session

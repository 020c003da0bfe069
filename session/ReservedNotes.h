#pragma once

#include <sys/stat.h>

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

// What a note holds.
struct NoteFields {
  std::string path;                     // the entry's absolute path, under its reserved name
  std::vector<std::string> identities;  // files that may lie there and are to be removed
  std::string back;                     // the name anything else goes back to; empty for none
  std::string mount;                    // the mount it lies on (MountKeyOf); empty where unknown
  std::string claim;                    // the absolute path of a name claimed for it, if any
  // The file system it lies on (platform::FileSystemOf); empty where unknown.
  std::string fileSystem;
};

// The note of one entry of a reserved name (ReservedNames.h): a file of its own in the "uploads"
// folder of the site's data folder (0600), named by the reserved name's digits. It is written
// before the entry lies under that name and removed once it no longer does, so a server that ends
// meanwhile leaves the note to the next start. It holds, each field ended by a NUL, the entry's
// absolute path; the identities (device and inode) of the files that may lie there and are to be
// removed, joined by ",", the upload's own file first; the name the entry goes back to in its
// folder, if any; the mount it lies on; a name claimed for it where the file system lacks
// RENAME_NOREPLACE (platform::RenameTarget::kFree), noted before the claim is made; and the file
// system it lies on:
//  - a web upload's file: its identity once it is made, the target's name while it is claimed;
//  - an entry set aside while a change is made: no identity, its name, the name it moves to or
//    its own while claimed;
//  - a web upload's file while it takes the place of the file it replaces: both files'
//    identities (the upload's file not yet in place, or the replaced file not yet removed) and the
//    target's name, for anything else found there.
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
  // Takes over the note `noteName` of `notes` that no live process holds, for a start to settle:
  // 0, EWOULDBLOCK while another holds it, or the errno.
  [[nodiscard]] int Adopt(const platform::FolderFd& notes, const std::string& noteName);
  // Adds the identity of the upload's file just made, open as `made`: 0 or the errno.
  [[nodiscard]] int NoteMade(int made);
  // Adds, to an upload's note with its file's identity, the file `replaced` that is about to take
  // the upload's name, and the name `back` of the folder it leaves, in the place of what an
  // earlier call added: 0 or the errno.
  [[nodiscard]] int NoteReplacing(const struct statx& replaced, std::string_view back);
  // Notes the name `name` of `folder` about to be claimed for the entry (a ClaimNote): 0 or the
  // errno.
  [[nodiscard]] int NoteClaim(const platform::FolderFd& folder, const std::string& name);
  // Forgets the name claimed, which the entry did not take.
  void ClearClaim();
  [[nodiscard]] const NoteFields& Fields() const { return fields_; }
  // Removes the note, if one was written.
  void Drop();
  // Leaves the note to the next start (its entry could not be removed).
  void Leave();

private:
  // Begins the note of `name` in `folder` with `fields` (its path and mount added).
  [[nodiscard]] int Begin(const platform::FolderFd& folder, const std::string& name,
                          NoteFields fields);
  // Writes `fields` as the note's whole text: 0 or the errno (the note holds what it held).
  [[nodiscard]] int Rewrite(NoteFields fields);

  std::string name_;           // the note's name in the notes folder
  NoteFields fields_;          // what it holds
  size_t size_ = 0;            // the bytes of its text
  platform::UniqueFd fd_;      // holds the note's lock
  HeldDescriptor descriptor_;  // the note in its user's share
};

// The mount an opened folder lies on as a note holds it: this boot's id and the mount's unique id,
// so that a later mount, or the same one after a reboot, differs; empty where the kernel gives no
// unique mount ids.
[[nodiscard]] std::string MountKeyOf(const platform::FolderFd& folder);

// Why a note could not be made, for log lines: "can't make its note in 'FOLDER' (WHY)", with WHY
// the error's text, "a link, which is not followed" or "too few descriptors".
[[nodiscard]] std::string NoteFailure(int error);

// What a start made of the notes that no live process holds: the changes an earlier run left
// unfinished.
struct SettledNotes {
  size_t removed = 0;   // uploads' files removed
  size_t replaced = 0;  // files an upload replaced, removed
  size_t putBack = 0;   // entries set aside, put back under their names
  size_t claims = 0;    // names claimed for an entry that did not take them, removed
  // A note that stays for a later start: the entry it names stays under its reserved name.
  struct Unsettled {
    std::string path;  // the reserved entry's
    std::string name;  // the name it goes back to; empty for an upload's file
    // EEXIST: another entry holds that name; EINVAL: what lies there is not the file noted;
    // ENODEV: its folder lies on another file system than the one noted, which is not mounted
    // there (yet); else why its folder can't be reached.
    int error = 0;
  };
  std::vector<Unsettled> unsettled;
};

// The log line of an entry that stays under its reserved name `aside` of `folder` because it could
// not go back to its name `name` (`error`: why; EEXIST: another entry took the name meanwhile).
[[nodiscard]] std::string KeptAside(const platform::FolderFd& folder, std::string_view aside,
                                    std::string_view name, int error);
// The start's log line of a note it leaves for a later start.
[[nodiscard]] std::string UnsettledLine(const SettledNotes::Unsettled& note);

// Settles the notes no live process holds. A note is settled only where its entry's folder lies on
// the file system noted (mounted anew, after a reboot too), or where a file of an upload's lies
// under its reserved name, which no client makes: until its file system is mounted there, nothing
// is changed. Where nothing lies under a note's reserved name, its change ended. Else a name
// claimed for the entry goes, if it is still a claim on the entry's mount, and the entry, reached
// through no link, is removed when it is a regular file of an identity noted (an empty one when
// none was noted: the upload's file made before its identity; any regular file of an upload's note
// on another mount than the one noted, which numbers its files anew), else it goes back under its
// name in its folder, never over another entry. A note is removed once nothing lies under its
// reserved name; the others stay, for a later start.
[[nodiscard]] SettledNotes SettleReservedNotes();

}  // namespace session

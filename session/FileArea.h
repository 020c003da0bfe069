#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Quota.h"
#include "platform/CUT_StringList.h"
#include "platform/FolderFd.h"
#include "platform/UniqueFd.h"
#include "session/ClientDescriptors.h"
#include "session/FileOps.h"
#include "session/FolderEntries.h"
#include "session/ReservedNotes.h"
#include "session/SetAside.h"
#include "session/UserChanges.h"

class CSUser;

namespace session {

// Longest local folder path a session builds, in characters.
inline constexpr size_t kMaxFolderPath = 4095;

// An entry of the area with its folder opened beneath the area: the folder was reached without
// following any link, so it is the one the confined real path names.
struct AreaEntry {
  std::string real;           // the confined real path (folder form for a folder)
  platform::FolderFd folder;  // the folder holding the entry; the entry itself when `name` is empty
  std::string name;           // the entry's name in `folder`
};

// A regular file the area opened for reading or writing.
struct AreaFile {
  platform::UniqueFd fd;
  int64_t size = 0;
  int64_t modified = 0;
  bool created = false;       // made by this open
  QuotaFileHold held;         // opened by a user with a quota: it counts while open
  HeldDescriptor descriptor;  // counted in the descriptor share of the area's user while open
  // Closes the file (a removed file's bytes go back to the quota with its last handle).
  void Close() {
    held.Release();
    fd.Reset();
    descriptor = {};
  }
};

// Who writes a file opened for writing.
enum class Writers {
  kShared,  // any handles at once (SFTP clients open one file more than once)
  kSole,    // one whole-file upload or copy at a time: another is refused (EWOULDBLOCK) untouched
};

// What Reach found for a client path.
enum class ReachState {
  kReached,  // opened inside the area, and the row's right allows the operation
  kMissing,  // inside the area, but the path or its folder does not exist
  kOutside,  // leads out of the area, through a link that may not be followed, or cannot be opened
  kRefused,  // opened inside the area, but the row's right is refused
};

// How Reach enters the domain's virtual folders.
enum class VirtualEntry {
  kNone,
  kAbsolute,      // an absolute path, made canonical first, whose component names one
  kAnyComponent,  // the first component of the path as given that names one
};

// How Reach maps a client path.
struct ReachOptions {
  // The entry the path names itself rather than what a link at its end leads to; a path naming
  // no entry ("/", ".", "..") is taken as a folder.
  bool itself = false;
  // False: a path whose real form differs from its mapped form (a link on the way) is kOutside.
  bool followLinks = true;
  const CUT_StringList* virtualFolders = nullptr;  // the domain's; none: no virtual folder
  VirtualEntry virtualEntry = VirtualEntry::kNone;
};

// Reach's answer.
struct AreaReach {
  ReachState state = ReachState::kOutside;
  // 0 when reached; missing: ENOENT or ENOTDIR; refused: EACCES; outside: EACCES, ENAMETOOLONG
  // (a path too long to map), ELOOP (a link not to be followed) or the errno of the open.
  int error = EACCES;
  // The rights check's answer (kRightAllowed for an unrestricted login); a kList is reached
  // with kRightListReadOnly too, which lets a listing show nothing.
  int right = 0;      // kRightRefused until judged
  std::string local;  // the mapped local path, lexically canonical (for log lines)
  // Not confined, and `local` itself lies outside the area (not only a link in it).
  bool beyondArea = false;
  AreaEntry entry;  // opened when reached or refused
  [[nodiscard]] bool Reached() const { return state == ReachState::kReached; }
};

// The file area of one session: the root, the locked home, the current folder and the virtual
// folders the session entered; the mapping of client paths into it; the one confinement test
// every client path passes; the rights check; and the file operations.
//
// Client paths are made canonical lexically, then their real, link-resolved path is confined: a
// locked user stays inside the locked home folder and the virtual folders the session entered,
// other users go where the rights check lets them. Every operation then opens the folder it
// works in beneath the part of the area holding it, following no link, and acts relative to
// that folder, so a link swapped in after the check can neither lead out nor be written
// through; rights are judged on the folder so opened, at the path it was opened at.
//
// Every action on an entry so reached is one of the user's (UserChanges): made under the user's
// hold, and made where it was judged. Under the hold, before anything changes and again once the
// entry is opened or set aside, the folder held open is found where it was judged; a folder moved
// meanwhile (by another session of the user, before the action took the hold, or by anyone else)
// refuses the action (EACCES), and what was set aside goes back, so that nothing is read, written,
// made, truncated, replaced or removed in a folder whose rights were not judged.
class FileArea {
public:
  // Longest local path the mapping builds; most characters of a client path a folder change takes.
  static constexpr size_t kMaxFolderPath = 4095;
  static constexpr size_t kMaxClientPath = 256;
  // Answers of ChangeFolder besides 1 (changed) and 0 (not found or not reachable).
  static constexpr int kChangeRefused = 550;

  // The rights check of the session's user on `path` (AccessKind) with the opened folder it
  // concerns (-1 when none): kRightRefused, kRightAllowed or kRightListReadOnly.
  using RightsCheck = std::function<int(const std::string& path, int kind, int openedFolder)>;
  // True when renaming the entry `from` to `to` (real entry paths; `to` empty: removing it) would
  // let the session's user read something it may not read now: `folder` when the entry is a
  // folder whose contents move, false for a link, through which the rules' folders may lead.
  using MoveCheck =
      std::function<bool(const std::string& from, const std::string& to, bool folder)>;
  // Told of an open that failed for want of descriptors (EMFILE, ENFILE): the real path and errno.
  // Of the opens refused to keep descriptors free, only the first of a shortage is told.
  using ShortageReport = std::function<void(const std::string& path, int error)>;

  // ---- State
  // Folders the area is given are places the administrator's folders lead to
  // (ComparableFolderPath), as a login prepares them (SessionUser).
  // 0 for an empty or over-long folder; else it becomes the root folder, 1.
  int SetRoot(std::string_view folder);
  [[nodiscard]] const std::string& Root() const { return root_; }
  void SetLocked(bool locked) { locked_ = locked; }
  [[nodiscard]] bool Locked() const { return locked_; }
  // The user's home folder.
  void SetLockedHome(std::string home) { lockedHome_ = std::move(home); }
  [[nodiscard]] const std::string& LockedHome() const { return lockedHome_; }
  void SetCurrentFolder(std::string folder) { current_ = std::move(folder); }
  [[nodiscard]] const std::string& CurrentFolder() const { return current_; }
  // The virtual folders entered, with their return folders.
  [[nodiscard]] CUT_StringList& EnteredFolders() { return entered_; }
  [[nodiscard]] const CUT_StringList& EnteredFolders() const { return entered_; }
  // `unrestricted` answers true for a directory login without rights, which passes every check
  // of May and moves anything.
  void SetRights(RightsCheck check, MoveCheck moves, std::function<bool()> unrestricted);
  void SetShortageReport(ShortageReport report) { shortage_ = std::move(report); }
  // Where the area's lines for the system log go (an entry set aside that could not go back).
  void SetSystemLog(std::function<void(const std::string& line)> log) {
    systemLog_ = std::move(log);
  }
  // The changes of the session's user, which every session of the user shares; until it is set,
  // the area's own.
  void SetUserChanges(std::shared_ptr<UserChanges> changes) { changes_ = std::move(changes); }
  [[nodiscard]] UserChanges& Changes() const { return *changes_; }
  // The share of descriptors of the session's user, which the opens for the client meet.
  void SetDescriptorShare(std::shared_ptr<DescriptorShare> share) {
    descriptors_ = std::move(share);
  }
  [[nodiscard]] const std::shared_ptr<DescriptorShare>& Descriptors() const { return descriptors_; }

  // ---- Mapping and confinement (native paths; folders end with "/")
  // The folder an absolute client path starts from.
  [[nodiscard]] std::string ClientRoot() const;
  // The folder a locked user stays in: the locked home, else the root folder (real form).
  [[nodiscard]] const std::string& LockedArea() const;
  // The local path of a client path, relative to `local` on entry: lexically canonical. 1, or 0
  // when the path would grow too long (`local` unchanged).
  [[nodiscard]] int ClientPathToLocal(std::string& local, std::string_view clientPath) const;
  // True when the real form of `local` (an existing path, or the parent of a new one) lies in
  // the area; `real` receives it (folder form for folders).
  [[nodiscard]] bool Confine(std::string_view local, std::string& real) const;
  // The confined real path of a client path taken from the current folder, or from `base`.
  [[nodiscard]] std::optional<std::string> ConfinedPath(std::string_view clientPath) const;
  [[nodiscard]] std::optional<std::string> ConfinedPathFrom(std::string_view base,
                                                            std::string_view clientPath) const;
  // The entry a client path names itself: its folder's confined real path and its own name, so a
  // link is acted on rather than its target. nullopt for "/", "." and "..".
  [[nodiscard]] std::optional<std::string> ConfinedEntryPath(std::string_view clientPath) const;
  [[nodiscard]] std::optional<std::string> ConfinedEntryPathFrom(std::string_view base,
                                                                 std::string_view clientPath) const;

  // ---- Folder changes
  // Changes the current folder through the virtual folders of `domainFolders`: 1 changed, 0 not
  // found or not reachable, kChangeRefused refused. A locked user found outside the area is put
  // back in it; `resetFrom` then receives the folder refused.
  [[nodiscard]] int ChangeFolder(std::string_view path, const CUT_StringList& domainFolders,
                                 std::string& resetFrom);
  // The client form of the current folder.
  [[nodiscard]] std::string ClientPathOfCurrentFolder(const CUT_StringList& domainFolders) const;

  // ---- Rights
  // The rights check's answer.
  [[nodiscard]] int Right(const std::string& path, int kind, int openedFolder = -1) const;
  // The check allows `kind`, or the session's login is unrestricted.
  [[nodiscard]] bool May(const std::string& path, int kind, int openedFolder = -1) const;
  [[nodiscard]] bool Unrestricted() const { return unrestricted_ && unrestricted_(); }

  // ---- Opening beneath the area (errno results; EMFILE when the open would leave too few
  //      descriptors free: ClientOpenShortage for what the client may hold,
  //      MomentaryOpenShortage for the folder an operation works in; EBUSY for a name in use: the
  //      empty entry a move or an upload of the process claimed it with where the file system
  //      lacks RENAME_NOREPLACE, until the entry takes its place, platform::FolderFd::HoldsClaim)
  // Opens the folder of the confined real path `real` (`real` itself when in folder form); an
  // entry of a reserved name (ReservedNames.h), and anything in a folder of one, is not found
  // (ENOENT).
  [[nodiscard]] int OpenEntry(const std::string& real, AreaEntry& entry) const;
  // Opens the confined real folder `realFolder` (ENOENT in or below a folder of a reserved name).
  [[nodiscard]] int OpenFolder(const std::string& realFolder, platform::FolderFd& folder) const;
  // The one resolver of every protocol: maps `clientPath` once from the current folder (or from
  // the virtual folder it enters), confines its real form, opens its folder beneath the area and
  // judges the right of `op`'s row on the folder the row names.
  [[nodiscard]] AreaReach Reach(FileOp op, std::string_view clientPath,
                                const ReachOptions& options = {});
  // The judgement of `op`'s row on an entry Reach opened (a kLocate first, when what the entry is
  // decides the operation): true when the right is allowed.
  [[nodiscard]] bool Allows(FileOp op, const AreaEntry& entry) const;
  // Enters the virtual folder the first fitting component of `clientPath` names: its folder
  // goes to `folder` and the path after that component to `rest`. False when none fits.
  [[nodiscard]] bool EnterVirtualFolderOf(const CUT_StringList& domainFolders,
                                          std::string_view clientPath, std::string& folder,
                                          std::string& rest);

  // ---- Operations on opened entries (errno results unless said otherwise)
  // The facts of the entry; false when it is missing. A link is described by itself, or with
  // `follow` by its target (by itself when dangling), as listings show links.
  [[nodiscard]] static bool Stat(const AreaEntry& entry, DirEntry& out, bool follow = false);
  // The same for a confined real path.
  [[nodiscard]] bool StatPath(const std::string& real, DirEntry& out, bool follow = false) const;
  // Calls `visit` for every entry of the confined real folder in the order the file system
  // returns them, "." and ".." included, until it returns false. False when it cannot be read.
  [[nodiscard]] bool ForEachEntry(const std::string& realFolder,
                                  const std::function<bool(const DirEntry&)>& visit) const;
  // Opens the entries of the folder an entry Reach opened (the folder holding it, or the entry
  // itself when it names no name), found where it was judged, to be read as a listing asks for
  // them.
  [[nodiscard]] int OpenEntries(const AreaEntry& entry, FolderEntries& out) const;
  // Changes of names (removals, moves, replacements) act on the entry they judged, whatever the
  // protocol and whether the user has a quota or not, and leave a name in use alone (EBUSY): the
  // entry under the judged name is set aside (SetAside) where no client reaches it, found to be the
  // one judged, in the folder judged, and only then moved or removed; another entry found there
  // (another account's or the administrator's, put under the name meanwhile) goes back to its name
  // and the change is refused (EACCES). A change that moves or removes a folder or a link tells the
  // rules' placements (NotePlacesMoved).
  //
  // Deletes a file or link (never a folder); a regular file's bytes go off the quota. A link is
  // kept (EACCES) when its removal would let the user read what it cannot read now, as when a
  // rule's folder is reached through it.
  [[nodiscard]] int Unlink(const AreaEntry& entry);
  // The same for `name` of an opened folder of the area judged at the real folder `judgedFolder`.
  [[nodiscard]] int Unlink(const platform::FolderFd& folder, const std::string& name,
                           const std::string& judgedFolder);
  // Removes the server's own file `name` of `folder` (a web upload's), wherever the folder lies
  // now, when it is still the file `made`: 0, EEXIST when another entry lies there, or the errno.
  // Its bytes go off the quota.
  [[nodiscard]] int RemoveUpload(const platform::FolderFd& folder, const std::string& name,
                                 const struct statx& made);
  // Removes an empty folder when the right to remove it is still allowed (else EACCES). A folder
  // that holds nothing but entries of reserved names is not removed; the system log says which.
  [[nodiscard]] int RemoveFolder(const AreaEntry& entry);
  // Moves `from` to `to` unless `to` exists (EEXIST) or the move would let the user read what
  // it cannot read now (EACCES, MoveGivesNoRead). FileAreaChanges.cpp.
  [[nodiscard]] int RenameNoReplace(const AreaEntry& from, const AreaEntry& to);
  // Puts a web upload's file `from` of `folder`, `bytes` long and noted by `note`, in the place
  // of `to`, whose write is judged again where the folder lies now (EACCES when refused). The
  // name never lies empty: a regular file there is exchanged with the upload's file in one step,
  // then removed once found to be the file judged, in the folder judged; anything else found
  // exchanged goes back. A folder there is refused (EISDIR), anything else but a regular file too
  // (EINVAL). What the replaced file gives back to the quota makes room (not the bytes a handle of
  // the user still holds open): EDQUOT, nothing moved, when `from` is longer than that and would
  // leave the user past the quota. Once the upload's file is in place the note is settled: dropped,
  // or left to the next start where the replaced file could not be removed.
  [[nodiscard]] int ReplaceFile(const platform::FolderFd& folder, const std::string& from,
                                int64_t bytes, const std::string& to, ReservedNote& note);
  // The steps of an action on an entry between which tests put a competing change.
  enum class ChangeStep {
    kReached,   // the entry reached and judged, its action not begun: the user's hold not taken
    kJudged,    // a change of a name judged under the hold, nothing changed yet
    kSetAside,  // the entry under the judged name set aside (or exchanged with a web upload's
                // file), not yet found to be the one judged
    kOpened     // a file opened by its name, not yet found where it was judged
  };
  // Runs `seam` at each step of every action on an entry in the process, with the real path of
  // the entry judged; empty: none.
  static void SetChangeSeam(std::function<void(ChangeStep, const std::string&)> seam);
  // Sets the permission bits (0777 at most) of the entry itself (EBUSY for a name in use).
  [[nodiscard]] int ChangeMode(const AreaEntry& entry, unsigned mode) const;
  // Sets the last-write time of a regular file that may be written, or of the folder an entry
  // names when it names no name (EINVAL for anything else).
  [[nodiscard]] int SetModifiedTime(const AreaEntry& entry, int64_t seconds) const;
  // Makes the folder the entry names (EEXIST when it names no name).
  [[nodiscard]] int MakeFolder(const AreaEntry& entry) const;
  // Opens a regular file for reading (EISDIR for a folder, EINVAL for other types).
  [[nodiscard]] int OpenRead(const AreaEntry& entry, AreaFile& file);
  // Opens a regular file with the open flags `flags` (O_RDONLY, O_WRONLY or O_RDWR with O_CREAT,
  // O_EXCL, O_TRUNC as asked); a link is never followed. A name in use is refused (EBUSY),
  // untouched. Once opened, its folder must still lie where it was judged and its name there still
  // lead to the file opened (EACCES otherwise). A truncation gives the file's bytes back to the
  // quota. A sole writer is refused, untouched, while another holds the file.
  [[nodiscard]] int OpenFile(const AreaEntry& entry, int flags, AreaFile& file,
                             Writers writers = Writers::kShared);
  // The same for the file `name` of an opened folder of the area judged for the entry whose real
  // path is `real` (the folder holding it).
  [[nodiscard]] int OpenFile(const platform::FolderFd& folder, const std::string& name,
                             const std::string& real, int flags, AreaFile& file,
                             Writers writers = Writers::kShared);
  // The facts of an opened file (its name left empty).
  [[nodiscard]] static int Stat(const AreaFile& file, DirEntry& out);
  // 0 while an opened file still has a name, so that what was written into it is kept; ENOENT
  // once it has none (removed, or replaced by another entry): an upload then stored nothing.
  [[nodiscard]] static int StillNamed(const AreaFile& file);
  // Reads at an offset of an opened file.
  [[nodiscard]] static int ReadAt(const AreaFile& file, int64_t offset, std::span<uint8_t> buffer,
                                  size_t& got);
  // Writes at an offset of an opened file. The bytes that make the file longer count against the
  // quota first: EDQUOT, nothing written, when they would pass it by more than `beyond` bytes
  // (the bytes of a file this one will replace).
  [[nodiscard]] int WriteAt(const AreaFile& file, int64_t offset, std::span<const uint8_t> data,
                            int64_t beyond = 0);
  // Sets the size of an opened file: a growth counts as a write's, a shrink is given back.
  [[nodiscard]] int Truncate(const AreaFile& file, int64_t size);
  // Reads an opened file front to back in blocks, passing each to `consume`; stops early when
  // it returns false: 0 when all was read, ECANCELED when stopped, else the errno.
  [[nodiscard]] static int ReadBlocks(const AreaFile& file, size_t blockSize,
                                      const std::function<bool(const char*, size_t)>& consume);
  // Copies the opened file `from`, as long as it was when opened, into `to` opened with `flags`
  // (O_WRONLY | O_CREAT and O_EXCL or O_TRUNC). The quota must hold the copy, with the target's
  // bytes as room when it is replaced, before the target is opened. 0, or EDQUOT when the quota
  // does not hold it, the errno of the open or of the first failed read or write, or ENOENT when
  // the target lost its name meanwhile (StillNamed).
  // The copy is the target's sole writer (Writers::kSole).
  [[nodiscard]] int CopyFile(const AreaFile& from, const AreaEntry& to, int flags);
  // Makes the folders `missing` ("a/b/") below the opened folder `existing`, judged at the
  // confined real folder `existingReal`: EINVAL, no folder made, when a name of `missing` is ".."
  // or a reserved name.
  [[nodiscard]] int MakeFolders(const platform::FolderFd& existing, const std::string& existingReal,
                                std::string_view missing) const;

  // ---- Quota
  // The quota rule of every protocol, over the user's used bytes that every session of the user
  // shares (none: the user has no quota): the bytes that make a file longer are counted before
  // they are written, bytes that would take the user past the quota are refused, and the bytes
  // of a file removed, truncated or replaced are given back. Each such change, and each open,
  // is counted from the sizes before and after it, one change of the user's at a time. A file
  // removed while a handle of the user holds it open counts until its last handle closes.
  void SetQuota(std::shared_ptr<UserQuota> quota) { quota_ = std::move(quota); }
  // The bytes an upload may still write; nullopt without a quota, 0 when it is used up.
  [[nodiscard]] std::optional<int64_t> QuotaRoom() const;
  // The same for an upload that replaces `target`: the bytes of the regular file it names are
  // room too.
  [[nodiscard]] std::optional<int64_t> QuotaRoomReplacing(const AreaEntry& target) const;
  // Recounts the used bytes from the files below the user's home folder (at login).
  void RecountQuota(const CSUser& user);
  // Runs `seam` in each open between the open itself and the file's hold in the quota, where
  // tests put a competing change.
  void SetOpenSeam(std::function<void()> seam) { openSeam_ = std::move(seam); }

private:
  // The right of `rule` on the entry `name` of the opened folder `folder` (the folder itself when
  // empty) whose real path is `real`: kRightAllowed, kRightRefused or kRightListReadOnly.
  [[nodiscard]] int JudgeRule(const FileOpRule& rule, const platform::FolderFd& folder,
                              const std::string& real, const std::string& name) const;
  // The changes of names themselves (RenameNoReplace, Unlink, RemoveFolder, ReplaceFile).
  [[nodiscard]] int MoveJudged(const AreaEntry& from, const AreaEntry& to);
  [[nodiscard]] int UnlinkJudged(const platform::FolderFd& folder, const std::string& name,
                                 const std::string& judgedFolder);
  [[nodiscard]] int RemoveFolderJudged(const AreaEntry& entry);
  [[nodiscard]] int PlaceUpload(const platform::FolderFd& folder, const std::string& from,
                                int64_t bytes, const std::string& to, ReservedNote& note);
  // Ends a change with `error`: logs a failure the file system answered (not a refusal nor a name
  // taken or missing) with the call that failed, the change described by `change` ("Move of 'A'
  // to 'B'"), and what the renames have to say of the file systems they met: `error`.
  int ChangeEnded(int error, const std::function<std::string()>& change) const;
  // Runs the change seam, if any, at `step` of the action on the entry judged at `judged`.
  static void AtStep(ChangeStep step, const std::string& judged);
  // 0 when the opened folder lies at the real folder `judgedFolder` now, else EACCES (or the
  // errno of finding where it lies).
  [[nodiscard]] static int WhereJudged(const platform::FolderFd& folder,
                                       std::string_view judgedFolder);
  [[nodiscard]] static int WhereJudged(const AreaEntry& entry);
  // 0 when the opened folder lies at `judged` and its `name` leads to the opened `file` at one
  // moment, else EACCES (or the errno of finding that out); EACCES too where the folder and the
  // folders holding it keep changing meanwhile.
  [[nodiscard]] static int OpenedWhereJudged(const platform::FolderFd& folder,
                                             const std::string& judged, const std::string& name,
                                             const AreaFile& file);
  // EBUSY when the file opened as `name` of `folder` is a name in use, else 0 (or the errno of
  // finding out).
  [[nodiscard]] static int InUse(const platform::FolderFd& folder, const std::string& name,
                                 const AreaFile& file);
  // 0 when `name` of `folder` leads to the opened `file`, else EACCES.
  [[nodiscard]] static int NamesOpened(const platform::FolderFd& folder, const std::string& name,
                                       const AreaFile& file);
  // True when moving `from`, whose facts are `judged`, to `to` lets the user read nothing it
  // cannot read now. A file is read as its folder allows; a folder or a link is judged by the move
  // check.
  [[nodiscard]] bool MoveGivesNoRead(const AreaEntry& from, const struct statx& judged,
                                     const AreaEntry& to) const;
  // The move check (false for an unrestricted login).
  [[nodiscard]] bool MoveLetsRead(const std::string& from, const std::string& to,
                                  bool folder) const;
  // The confined entry of a mapped local path: its folder's real path and its own name.
  [[nodiscard]] std::optional<std::string> ConfinedEntryOf(std::string local) const;
  // The part of the area holding the real folder: the locked area or an entered virtual folder
  // for a locked user, "/" for others. nullopt when it lies outside.
  [[nodiscard]] std::optional<std::string> PartHolding(const std::string& realFolder) const;
  [[nodiscard]] int ChangeIntoVirtualFolder(std::string& rest, std::string& folder, bool& found,
                                            const CUT_StringList& domainFolders);
  // 1 may enter, 0 refused by the rights check, -1 a locked user would leave the area.
  [[nodiscard]] int MayEnterFolder(const std::string& real, bool throughVirtualFolder) const;
  // Copies `from` (as long as it was when opened) to the start of `to`: 0, or the errno of the
  // first failed read or write.
  [[nodiscard]] int CopyContents(const AreaFile& from, const AreaFile& to);
  // Sets aside (SetAside::Take) the entry `name` of `folder`, whose facts were `judged` in the
  // folder judged at `judgedFolder`, and finds it to be the one judged, there: 0, EACCES when it
  // is another or lies elsewhere (it goes back with `aside`), or the errno of the setting aside.
  [[nodiscard]] static int TakeJudged(SetAside& aside, const platform::FolderFd& folder,
                                      const std::string& name, const std::string& judgedFolder,
                                      const struct statx& judged);
  // Puts the upload's file `from` of `folder`, judged at `place`, in the place of the regular file
  // `to` found there as `judged`: exchanged, the file found then removed (ReplaceFile).
  [[nodiscard]] int ExchangeJudged(const platform::FolderFd& folder, const std::string& from,
                                   const std::string& to, const std::string& place,
                                   const struct statx& judged, ReservedNote& note);
  // The same where the file system cannot exchange two names: once the file under `to` is found
  // to be the one judged, in the folder judged, the upload's file is renamed over it.
  [[nodiscard]] int RenameOverJudged(const platform::FolderFd& folder, const std::string& from,
                                     const std::string& to, const std::string& place,
                                     const struct statx& judged, ReservedNote& note);
  // Logs the entries of reserved names that keep the folder the entry names from being removed,
  // when it holds nothing else.
  void ReportReservedIn(const AreaEntry& entry) const;
  // The file's identity: its device and inode.
  [[nodiscard]] static QuotaFileId IdOf(const struct statx& info);
  // The user's other changes held off (UserChanges).
  [[nodiscard]] std::unique_lock<std::mutex> HoldChanges() const;
  // The same for a change that only the quota's figure needs held: nothing without a quota.
  [[nodiscard]] std::unique_lock<std::mutex> HoldQuotaChanges() const;
  // Runs `change` on the opened file, which makes it at least `reaches` bytes long, under the
  // `held` changes of the user: the growth is counted first (EDQUOT, nothing run, when it would
  // pass the quota by more than `beyond`), then the figure follows the size it left.
  [[nodiscard]] int ChangeSize(const std::unique_lock<std::mutex>& held, const AreaFile& file,
                               int64_t reaches, int64_t beyond, const std::function<int()>& change);
  // Holds the file just opened in the user's figure.
  [[nodiscard]] int HoldOpened(AreaFile& file);
  // Sets the size of an opened file under the `held` changes of the user.
  [[nodiscard]] int Resize(const std::unique_lock<std::mutex>& held, const AreaFile& file,
                           int64_t size);
  // `error`, reported first when it is a want of descriptors.
  [[nodiscard]] int Checked(int error, const std::string& path) const;
  // 0 when the session may open one more descriptor for its client, one it may hold (`held`)
  // or one for a moment, else EMFILE, reported for `path` when it starts a shortage
  // (ClientOpenShortage, MomentaryOpenShortage).
  [[nodiscard]] int Admitted(const std::string& path, bool held = true) const;

  std::string root_;
  std::string lockedHome_;
  std::string current_;
  bool locked_ = true;
  CUT_StringList entered_;
  RightsCheck rights_;
  MoveCheck moves_;
  std::function<bool()> unrestricted_;
  ShortageReport shortage_;
  std::function<void(const std::string&)> systemLog_;
  std::shared_ptr<DescriptorShare> descriptors_;
  std::shared_ptr<UserQuota> quota_;
  std::shared_ptr<UserChanges> changes_ = std::make_shared<UserChanges>();
  std::function<void()> openSeam_;
};

// The size of the file the facts describe, at most INT64_MAX.
[[nodiscard]] int64_t SizeOf(const struct statx& info);
// The folder part of a path, up to and including its last "/"; empty without one.
[[nodiscard]] std::string FolderPart(std::string_view path);
// The real folder the entry's folder was opened at: the entry's own path when it names no name.
[[nodiscard]] std::string FolderOf(const AreaEntry& entry);

}  // namespace session

/*
 * Turns the paths a client names into opened folders and files and carries out file operations on
 * them, within the session's root or locked home and the virtual folders it has entered. A path
 * goes from text (ClientPathToLocal) to a link-free real path checked against the area (Confine)
 * and then to an opened folder plus a name (OpenEntry); Reach chains these steps and judges the
 * operation's right. Operations work relative to that opened folder, and those that open or change
 * something check again, under the change lock, that it still lies where it was judged. With a
 * quota set, size changes reserve their growth first and settle it afterwards.
 */
#include "session/FileArea.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/Quota.h"
#include "common/VirtualFolders.h"
#include "platform/PositionedIo.h"
#include "records/CSUser.h"
#include "session/ClientDescriptors.h"
#include "session/ReservedNames.h"
#include "text/PathHelpers.h"
#include "text/TextEdits.h"

namespace session {

namespace {

// Permission bits asked for at creation. Where the usual umask applies it takes bits away: with
// 022 a file ends up 0644 and a folder 0755.
constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kNewFolderMode = 0777;
// Bytes asked for per read in CopyContents; with full reads a 150000-byte file is copied as 65536,
// 65536 and 18928 bytes.
constexpr size_t kCopyBlock = 65536;
// Tries of the checks of a file opened while its folder keeps changing.
constexpr int kSteadyAttempts = 8;

// Answers of MayEnterFolder.
constexpr int kMayEnter = 1;
// The folder lies in the area but may not be listed; ChangeFolder then leaves the current folder
// as it was.
constexpr int kRefused = 0;
// The folder lies outside what a locked session may use; ChangeFolder then moves the session back
// to LockedArea.
constexpr int kLeavesHome = -1;

// The lexical canonical form of an absolute path; a folder form stays one, a file path keeps
// no trailing "/".
std::string LexicalPath(std::string_view path) {
  // LexicalFolderPath answers in folder form, so the slash is taken off again for a file path:
  // "/a/b/../c" gives "/a/c/" and then "/a/c". The size test keeps "/" whole. No link is looked at
  // here.
  std::string folder = LexicalFolderPath(path);
  const bool folderGiven = !path.empty() && path.back() == '/';
  if (!folderGiven && folder.size() > 1) folder.pop_back();
  return folder;
}

// The real path of an existing file or folder (folders in folder form), or of a new one: its
// real parent with the last name appended. nullopt when not even the parent resolves, or for a
// link that leads nowhere. An entry removed (or made again) while it is resolved is a new one.
std::optional<std::string> RealPathOf(std::string_view lexical) {
  // Canonical resolves links in the whole path and fails unless the path exists, so success means
  // an existing entry and failure leads to the handling of new names below.
  std::error_code error;
  const std::filesystem::path given{std::string(lexical)};
  const std::filesystem::path real = std::filesystem::canonical(given, error);
  if (!error) {
    const bool folder = std::filesystem::is_directory(real, error);
    return folder ? AsFolder(real.string()) : real.string();
  }
  // symlink_status looks at the name itself. Without this test a link to a missing target would
  // pass for a new name, and creating it could put the file wherever the link points.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(given, error)))
    return std::nullopt;
  std::optional<std::string> parent = RealNewFolderPath(lexical);
  if (!parent) return std::nullopt;
  // The parent helper returns folder form; a new file "/a/new" comes back as "/a/new/" and loses
  // its slash here.
  if (!lexical.empty() && lexical.back() != '/' && parent->size() > 1) parent->pop_back();
  return parent;
}

// End slashes are skipped first, so "/a/b/" and "/a/b" both give "b"; "/" gives an empty string.
std::string LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The end of a write of `length` bytes at `offset` (at most INT64_MAX).
int64_t EndOfWrite(int64_t offset, uint64_t length) {
  // A negative offset counts as 0, and the length is cut to the room left so the sum can't
  // overflow. Offset 100 with length 50 gives 150; offset INT64_MAX - 10 with length 50 gives
  // INT64_MAX.
  const auto room = static_cast<uint64_t>(INT64_MAX - std::max<int64_t>(offset, 0));
  return std::max<int64_t>(offset, 0) + static_cast<int64_t>(std::min(length, room));
}

// Opens `name` of `folder` with `flags`, never through a link, and checks it is a regular file;
// the file counts in `share` while open.
int OpenRegular(const platform::FolderFd& folder, const std::string& name, int flags,
                AreaFile& file, std::shared_ptr<DescriptorShare> share) {
  // An empty name is how an entry stands for its folder itself, which can't be opened as a file.
  if (name.empty()) return EISDIR;
  platform::UniqueFd fd;
  // The type is known only after opening, so the open itself must do no harm: O_NONBLOCK keeps a
  // FIFO without a partner from blocking the session, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  if (const int error =
          folder.OpenBeneath(name, flags | O_NONBLOCK | O_NOCTTY, kNewFileMode, true, fd)) {
    return error;
  }
  struct stat info {};
  // Checked on the descriptor rather than the name, so the file judged is the file that will be
  // used.
  if (const int error = platform::RegularFileCheck(fd.get(), info)) return error;
  // Non-blocking mode was needed for the open alone; later reads and writes expect ordinary
  // blocking behaviour.
  if (const int error = platform::ClearNonBlocking(fd.get())) return error;
  // `file` is filled after the last check that can fail. On an earlier return the local descriptor
  // closes itself and `file` is left untouched.
  file.fd = std::move(fd);
  file.descriptor = HeldDescriptor(std::move(share));
  file.size = static_cast<int64_t>(info.st_size);
  file.modified = static_cast<int64_t>(info.st_mtim.tv_sec);
  return 0;
}

// The size of an opened file.
int SizeNow(const AreaFile& file, int64_t& size) {
  // Asks the descriptor, because `file.size` holds the size at opening and grows stale with
  // writes.
  struct statx info {};
  if (const int error = platform::StatOpened(file.fd.get(), info)) return error;
  size = SizeOf(info);
  return 0;
}

}  // namespace

int64_t SizeOf(const struct statx& info) {
  // stx_size is unsigned; the cap keeps the cast from turning a huge value negative.
  return static_cast<int64_t>(std::min<uint64_t>(info.stx_size, INT64_MAX));
}

// Cuts after the last slash: "/a/b.txt" gives "/a/", "/a/b/" gives itself, and a bare "b.txt"
// gives an empty string.
std::string FolderPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// With an empty name the entry is the folder itself and `real` is already in folder form;
// otherwise the folder is what precedes the name.
std::string FolderOf(const AreaEntry& entry) {
  return entry.name.empty() ? entry.real : FolderPart(entry.real);
}

// ---- State ---------------------------------------------------------------------------------

int FileArea::SetRoot(std::string_view folder) {
  // Answers 0 and keeps the previous root for an empty or overlong folder. The current folder is
  // not changed by a new root.
  if (folder.empty() || folder.size() > kMaxFolderPath) return 0;
  root_ = AsFolder(folder);
  return 1;
}

// Until a rights check is given, Right refuses each request, so nothing but the unrestricted
// answer lets May succeed.
void FileArea::SetRights(RightsCheck check, MoveCheck moves, std::function<bool()> unrestricted) {
  rights_ = std::move(check);
  moves_ = std::move(moves);
  unrestricted_ = std::move(unrestricted);
}

// ---- Mapping and confinement ---------------------------------------------------------------

std::string FileArea::ClientRoot() const {
  // The folder a client's leading "/" stands for. ClientPathToLocal, ChangeFolder and
  // ClientPathOfCurrentFolder share it, so paths shown to the client and paths taken from it
  // agree.
  if (locked_ && !lockedHome_.empty()) return lockedHome_;
  return IsOutsideFolder(locked_, lockedHome_, root_, current_) != 0 ? lockedHome_ : root_;
}

// The folder a locked session is held in: its home, or the root when no home is set.
const std::string& FileArea::LockedArea() const {
  return lockedHome_.empty() ? root_ : lockedHome_;
}

// `local` is both input and output: it comes in as the base for a relative path and leaves as the
// mapped path. With root "/srv/ftp/", "/pub/../a.txt" becomes "/srv/ftp/a.txt". This is text work
// only, and ".." may climb above the root, so Confine has to judge the result before it is used.
// On 0 `local` keeps its old value.
int FileArea::ClientPathToLocal(std::string& local, std::string_view clientPath) const {
  std::string client =
      ToNativePath(clientPath.substr(0, std::min(clientPath.size(), kMaxFolderPath)));
  // Leading spaces are dropped; a path of nothing but spaces becomes empty and so names the base
  // folder.
  const size_t start = client.find_first_not_of(' ');
  client.erase(0, start == std::string::npos ? client.size() : start);
  std::string path;
  if (!client.empty() && client.front() == '/') {
    path = ClientRoot();
    // Root and client path would each bring a slash to the joint; one is removed.
    if (!path.empty() && path.back() == '/') client.erase(0, 1);
  } else {
    path = AsFolder(local);
  }
  path += client;
  if (path.size() > kMaxFolderPath) return 0;
  local = LexicalPath(path);
  return 1;
}

// Answers the top folder through which `realFolder` may be reached: "/" for an unlocked session,
// else the locked area or the entered virtual folder that holds it. OpenFolder starts its walk
// there. The argument must be a resolved path in folder form, or the comparison would judge a
// link's name instead of its target.
std::optional<std::string> FileArea::PartHolding(const std::string& realFolder) const {
  if (!locked_) return std::string("/");
  const std::string& area = LockedArea();
  if (IsWithinFolder(realFolder, area)) return area;
  for (int i = 0; i < entered_.EntryCount(); ++i) {
    const std::string* name = nullptr;
    const std::string* path = nullptr;
    const std::string* mapped = nullptr;
    if (!entered_.GetEntry(i, &name, &path, &mapped) || path == nullptr) continue;
    if (IsWithinFolder(realFolder, *path)) return *path;
  }
  return std::nullopt;
}

// Membership is judged after links are resolved, so for a locked user a link in the home that
// points to "/etc" fails. `real` is written as soon as the path resolves, even when the answer is
// false, and is meant for use after true.
bool FileArea::Confine(std::string_view local, std::string& real) const {
  const std::optional<std::string> resolved = RealPathOf(LexicalPath(local));
  if (!resolved) return false;
  real = *resolved;
  return PartHolding(AsFolder(real)).has_value();
}

// Maps and confines in one step, with relative paths starting at `base`. A link at the end is
// followed, so the result names its target.
std::optional<std::string> FileArea::ConfinedPathFrom(std::string_view base,
                                                      std::string_view clientPath) const {
  std::string local(base);
  if (ClientPathToLocal(local, clientPath) != 1) return std::nullopt;
  std::string real;
  if (!Confine(local, real)) return std::nullopt;
  return real;
}

std::optional<std::string> FileArea::ConfinedPath(std::string_view clientPath) const {
  return ConfinedPathFrom(current_, clientPath);
}

// Unlike ConfinedPath, resolves just the folder that holds the last name. A link at the end keeps
// its own name, so an operation can act on the link rather than on its target.
std::optional<std::string> FileArea::ConfinedEntryPath(std::string_view clientPath) const {
  return ConfinedEntryPathFrom(current_, clientPath);
}

std::optional<std::string> FileArea::ConfinedEntryPathFrom(std::string_view base,
                                                           std::string_view clientPath) const {
  std::string local(base);
  if (ClientPathToLocal(local, clientPath) != 1) return std::nullopt;
  return ConfinedEntryOf(std::move(local));
}

// "/home/u/link/" loses its slash and splits into "/home/u/", which is resolved and confined, and
// "link", which is appended as it is.
std::optional<std::string> FileArea::ConfinedEntryOf(std::string local) const {
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  const size_t slash = local.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = local.substr(slash + 1);
  // "/" leaves no name, and "." or ".." would name a folder other than the one confined below.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string folder;
  if (!Confine(local.substr(0, slash + 1), folder)) return std::nullopt;
  return AsFolder(folder) + name;
}

// ---- Folder changes ------------------------------------------------------------------------

// Step into the virtual folders the pieces of `rest` name: `folder` becomes the last one's
// physical folder and `rest` what follows its name.
int FileArea::ChangeIntoVirtualFolder(std::string& rest, std::string& folder, bool& found,
                                      const CUT_StringList& domainFolders) {
  // A copy, since `rest` is rewritten while the pieces are walked. The walk goes on after a match,
  // so the last virtual folder wins: with "docs" and "pics" virtual, "docs/a/pics/b" ends with the
  // folder of "pics" and `rest` "/b".
  const std::string pieces = rest;
  size_t at = 0;
  while (at < pieces.size()) {
    const size_t end = std::min(pieces.find('/', at), pieces.size());
    const std::string piece = pieces.substr(at, std::min(end - at, kMaxClientPath));
    at = end + 1;
    if (piece.empty() || FindVirtualPath(domainFolders, piece, piece) < 0) continue;
    // An entry the session already has is preferred over the domain's, because it holds the
    // physical path in comparable form.
    int index = FindVirtualPath(entered_, piece, piece);
    const std::string* name = nullptr;
    const std::string* physical = nullptr;
    const std::string* mapped = nullptr;
    const bool inSession = index >= 0;
    const CUT_StringList& source = inSession ? entered_ : domainFolders;
    const int sourceIndex = inSession ? index : FindVirtualPath(domainFolders, piece, piece);
    if (!source.GetEntry(sourceIndex, &name, &physical, &mapped) || physical == nullptr ||
        physical->empty() || mapped == nullptr || mapped->empty()) {
      continue;
    }
    if (!inSession) {
      // Recording the folder is what makes PartHolding accept it for a locked session. The
      // comparable form matters, since it is compared with resolved paths later.
      entered_.AddEntry(*name, ComparableFolderPath(*physical), *mapped);
      // The new entry is the last one. Its pointers are fetched again so that `physical` is the
      // stored form and no longer the domain's text.
      index = entered_.EntryCount() - 1;
      (void)entered_.GetEntry(index, &name, &physical, &mapped);
    }
    (void)entered_.SetEntryExtra(index, current_);
    folder = *physical;
    // What follows this component, not the first text that happens to match its name.
    rest = pieces.substr(std::min(end, pieces.size()));
    found = true;
    // The session already stands in this virtual folder, so the pieces after it are left in `rest`
    // as ordinary folder names.
    if (current_ == *physical) break;
  }
  return 1;
}

// Builds the wanted folder as text, resolves it to a real path, judges it, and only then sets the
// current folder. Answers 1 when changed, 0 when the path is too long, doesn't resolve or has a
// reserved component, and kChangeRefused when judged and turned down. `resetFrom` is written just
// when a locked session tried to leave its area.
int FileArea::ChangeFolder(std::string_view path, const CUT_StringList& domainFolders,
                           std::string& resetFrom) {
  std::string rest(path.substr(0, std::min(path.size(), kMaxClientPath)));
  std::string folder;
  bool found = false;
  (void)ChangeIntoVirtualFolder(rest, folder, found, domainFolders);

  // Virtual folder names were compared with the client's own text; what is left of it is converted
  // now.
  rest = ToNativePath(rest);
  const size_t start = rest.find_first_not_of(' ');
  rest.erase(0, start == std::string::npos ? rest.size() : start);
  if (!found) {
    if (!rest.empty() && rest.front() == '/') {
      rest.erase(0, 1);
      folder = ClientRoot();
    } else {
      folder = current_;
    }
  }
  folder = AsFolder(folder);
  size_t at = 0;
  while (at < rest.size()) {
    const size_t end = std::min(rest.find('/', at), rest.size());
    // Empty pieces are skipped, so the "/b" left after a virtual folder at "/data/docs/" gives
    // "/data/docs/b/", and "a//b" works like "a/b".
    if (end > at) folder += rest.substr(at, end - at) + "/";
    at = end + 1;
    // Tested after each piece, so an overlong path ends before it is resolved.
    if (folder.size() > kMaxFolderPath) return 0;
  }
  // A virtual folder's physical parent is not where the client came from. If "/data/docs/" was
  // entered from "/srv/ftp/", a lone ".." returns to the remembered "/srv/ftp/" instead of
  // "/data/".
  if (!found && rest == "..") {
    const int index = FindPermissionPath(entered_, current_);
    const std::string* back = index >= 0 ? entered_.EntryExtra(index) : nullptr;
    if (back != nullptr && !back->empty()) folder = *back;
  }
  ReplaceControlChars(folder);

  int error = 0;
  const std::optional<std::string> real = RealFolderPath(LexicalFolderPath(folder), &error);
  // Tested on the resolved path, so a link can't hide a reserved name.
  if (!real || HasReservedComponent(*real)) return 0;
  const int entry = MayEnterFolder(*real, found);
  // Leaving the home puts the session back at the top of its area, and the caller learns the
  // folder it tried from `resetFrom`.
  if (entry == kLeavesHome) {
    resetFrom = *real;
    current_ = LockedArea();
    return kChangeRefused;
  }
  if (entry != kMayEnter) return kChangeRefused;
  // The resolved path is stored, so later comparisons with folder paths and relative client paths
  // start from a path without links.
  current_ = *real;
  return 1;
}

// Whether the session may make `real` its current folder: a locked user inside the locked home
// without a rights check; a locked user in a virtual folder the session entered, and any other
// user, when the rights check lets the user list the folder.
int FileArea::MayEnterFolder(const std::string& real, bool throughVirtualFolder) const {
  // Outside the home a locked user may still name a folder of a virtual folder entered earlier;
  // Confine accepts that one, and the rights check below then decides as for other users.
  if (!throughVirtualFolder && locked_) {
    if (IsWithinFolder(real, LockedArea())) return kMayEnter;
    std::string confined;
    if (!Confine(real, confined)) return kLeavesHome;
  }
  platform::FolderFd opened;
  // The check gets the opened folder next to its path, or -1 when it couldn't be opened.
  const int fd = OpenFolder(real, opened) == 0 ? opened.get() : -1;
  return Right(real, kAccessList, fd) == kRightAllowed || Unrestricted() ? kMayEnter : kRefused;
}

std::string FileArea::ClientPathOfCurrentFolder(const CUT_StringList& domainFolders) const {
  // When the current folder is itself an entered virtual folder, the session's own entries
  // translate it; otherwise the domain's list does.
  const bool inSession = FindPermissionPath(entered_, current_) >= 0;
  return PhysicalToVirtualPath(inSession ? entered_ : domainFolders, ClientRoot(), current_);
}

// ---- Rights --------------------------------------------------------------------------------

int FileArea::Right(const std::string& path, int kind, int openedFolder) const {
  // No installed check means refused, never allowed.
  return rights_ ? rights_(path, kind, openedFolder) : kRightRefused;
}

// Needs the full right; kRightListReadOnly is not enough here, though an unrestricted session
// passes regardless.
bool FileArea::May(const std::string& path, int kind, int openedFolder) const {
  return Right(path, kind, openedFolder) == kRightAllowed || Unrestricted();
}

// ---- Opening beneath the area --------------------------------------------------------------

int FileArea::Checked(int error, const std::string& path) const {
  // Hands each error back unchanged so it can wrap a call in place. Just the two errors for
  // exhausted descriptors, of the process (EMFILE) or the system (ENFILE), are also reported.
  if ((error == EMFILE || error == ENFILE) && shortage_) shortage_(path, error);
  return error;
}

// Asked before opening. `held` tells a descriptor kept for the client, measured against its share,
// from one needed for a moment. The shortage is reported when `first` is set, but the error is
// returned either way.
int FileArea::Admitted(const std::string& path, bool held) const {
  bool first = false;
  const int error =
      held ? ClientOpenShortage(descriptors_.get(), &first) : MomentaryOpenShortage(&first);
  return first ? Checked(error, path) : error;
}

// Opens the part of the area that holds the folder and walks down beneath it, rather than opening
// the full path, so the walk stays tied to that part even if names change after Confine. Reserved
// names answer ENOENT as if absent, and a folder outside the area answers EXDEV.
int FileArea::OpenFolder(const std::string& realFolder, platform::FolderFd& folder) const {
  const std::string wanted = AsFolder(realFolder);
  if (HasReservedComponent(wanted)) return ENOENT;
  const std::optional<std::string> part = PartHolding(wanted);
  if (!part) return EXDEV;
  if (const int error = Admitted(wanted, false)) return error;
  platform::FolderFd top;
  if (const int error = platform::FolderFd::Open(*part, top)) return Checked(error, wanted);
  // With part "/home/u/" and wanted "/home/u/a/b/" the walk opens "a/b/".
  if (const int error =
          top.OpenFolderBeneath(std::string_view(wanted).substr(part->size()), folder)) {
    return Checked(error, wanted);
  }
  // A folder's name claimed by a move under way holds nothing of anyone's yet.
  if (!folder.IsClaim()) return 0;
  // Emptied so that a caller which gets EBUSY holds no usable folder.
  folder = {};
  return EBUSY;
}

// Splits a real path into an opened folder and a name: "/a/b" opens "/a/" with name "b", while
// "/a/b/" opens itself with an empty name. The name need not exist, which lets the same entry
// serve for creating.
int FileArea::OpenEntry(const std::string& real, AreaEntry& entry) const {
  entry.real = real;
  const bool folderForm = !real.empty() && real.back() == '/';
  entry.name = folderForm ? std::string() : LastComponent(real);
  if (!folderForm && (entry.name.empty() || entry.name == "." || entry.name == "..")) return EINVAL;
  if (IsReservedName(entry.name)) return ENOENT;
  return OpenFolder(folderForm ? real : FolderPart(real), entry.folder);
}

// Stops at the first virtual component, where ChangeIntoVirtualFolder goes on to the last, and
// drops what precedes it: "x/docs/a/b" gives the folder of "docs" and `rest` "a/b". When it
// answers false, `folder` and `rest` are untouched.
bool FileArea::EnterVirtualFolderOf(const CUT_StringList& domainFolders,
                                    std::string_view clientPath, std::string& folder,
                                    std::string& rest) {
  size_t at = 0;
  while (at < clientPath.size()) {
    const size_t end = std::min(clientPath.find('/', at), clientPath.size());
    const std::string piece(clientPath.substr(at, end - at));
    at = end + 1;
    const int index = piece.empty() ? -1 : FindVirtualPath(domainFolders, piece, piece);
    if (index < 0) continue;
    const std::string* name = nullptr;
    const std::string* physical = nullptr;
    const std::string* mapped = nullptr;
    if (!domainFolders.GetEntry(index, &name, &physical, &mapped) || physical == nullptr ||
        physical->empty() || mapped == nullptr || mapped->empty()) {
      continue;
    }
    folder = ComparableFolderPath(*physical);
    int entered = FindVirtualPath(entered_, piece, piece);
    if (entered < 0) {
      // Must happen before the path is confined: for a locked session PartHolding accepts the
      // physical folder because of this entry.
      entered_.AddEntry(*name, folder, *mapped);
      entered = entered_.EntryCount() - 1;
    }
    (void)entered_.SetEntryExtra(entered, current_);
    // After a last component `at` is one past the end, where substr would throw; `rest` is then
    // empty and means the folder itself.
    rest = at < clientPath.size() ? std::string(clientPath.substr(at)) : std::string();
    return true;
  }
  return false;
}

namespace {

// The last component of a client path is a name an entry can carry.
bool NamesAnEntry(std::string_view clientPath) {
  // False for "", "/", "a/." and "a/..", for which Reach falls back to the resolved path even when
  // the entry itself is asked for.
  const std::string path = WithoutEndSlashes(clientPath);
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
}

// Lets Reach finish in one expression. `out` is moved from, so it must not be used afterwards.
AreaReach Ended(AreaReach& out, ReachState state, int error) {
  out.state = state;
  out.error = error;
  return std::move(out);
}

}  // namespace

// Maps, confines, opens and judges in that order, and stops at the first step that fails. The
// state tells the failures apart: kOutside for a path not to be followed, kMissing for an absent
// folder or name, kRefused for a missing right. Facts gathered before the failure stay in the
// result.
AreaReach FileArea::Reach(FileOp op, std::string_view clientPath, const ReachOptions& options) {
  AreaReach out;
  // ClientPathToLocal cuts longer text, and the cut path could name a different entry, so an
  // overlong one ends here.
  if (clientPath.size() > kMaxFolderPath) return Ended(out, ReachState::kOutside, ENAMETOOLONG);
  // System calls end a name at a NUL byte, so "a", NUL, "b" would act on "a".
  if (clientPath.find('\0') != std::string_view::npos)
    return Ended(out, ReachState::kMissing, ENOENT);
  std::string path(clientPath);
  std::string base = current_;
  if (options.virtualFolders != nullptr && options.virtualEntry == VirtualEntry::kAbsolute &&
      !path.empty() && path.front() == '/') {
    // Made canonical first, so ".." after a virtual folder's name leaves it again.
    const bool folderGiven = path.back() == '/';
    // "/docs/../x" becomes "/x" here, so the virtual folder "docs" is not entered for it.
    std::string canonical = LexicalFolderPath(path);
    if (!folderGiven && canonical.size() > 1) canonical.pop_back();
    std::string rest;
    if (EnterVirtualFolderOf(*options.virtualFolders, canonical, base, rest))
      path = std::move(rest);
  } else if (options.virtualFolders != nullptr &&
             options.virtualEntry == VirtualEntry::kAnyComponent) {
    std::string rest;
    if (EnterVirtualFolderOf(*options.virtualFolders, path, base, rest)) path = std::move(rest);
  }
  out.local = base;
  if (ClientPathToLocal(out.local, path) != 1)
    return Ended(out, ReachState::kOutside, ENAMETOOLONG);
  const bool itself = options.itself && NamesAnEntry(path);
  std::optional<std::string> real;
  if (itself) {
    // Keeps a link at the end as the entry; the other branch replaces it with its target.
    real = ConfinedEntryOf(out.local);
  } else if (std::string confined; Confine(out.local, confined)) {
    real = std::move(confined);
  }
  if (!real) {
    // Inside the area by name but its folder missing: missing; else the path leads out.
    out.beyondArea = !PartHolding(AsFolder(out.local)).has_value();
    // With the name inside the area and its parent present, what failed is a link leading out or
    // nowhere, and that is answered as outside rather than missing.
    const bool parentExists = RealFolderPath(FolderPart(WithoutEndSlashes(out.local))).has_value();
    return !out.beyondArea && !parentExists ? Ended(out, ReachState::kMissing, ENOENT)
                                            : Ended(out, ReachState::kOutside, EACCES);
  }
  // Any difference between the mapped text and the resolved path means a link was crossed. End
  // slashes are ignored, since resolving adds one to a folder.
  if (!options.followLinks && WithoutEndSlashes(*real) != WithoutEndSlashes(out.local))
    return Ended(out, ReachState::kOutside, ELOOP);
  if (const int error = OpenEntry(*real, out.entry)) {
    const bool missing = error == ENOENT || error == ENOTDIR;
    return Ended(out, missing ? ReachState::kMissing : ReachState::kOutside, error);
  }
  out.right = JudgeRule(RuleOf(op), out.entry.folder, out.entry.real, out.entry.name);
  // The list-read-only answer suffices for listing; `out.right` keeps it, so the caller can still
  // tell it from the full right.
  const bool listable = op == FileOp::kList && out.right == kRightListReadOnly;
  if (out.right != kRightAllowed && !listable) return Ended(out, ReachState::kRefused, EACCES);
  return Ended(out, ReachState::kReached, 0);
}

// Judges another operation on an entry already opened. Unlike in Reach, a list-read-only answer
// counts as no, also for listing.
bool FileArea::Allows(FileOp op, const AreaEntry& entry) const {
  return JudgeRule(RuleOf(op), entry.folder, entry.real, entry.name) == kRightAllowed;
}

int FileArea::JudgeRule(const FileOpRule& rule, const platform::FolderFd& folder,
                        const std::string& real, const std::string& name) const {
  // A rule without a right needs no check, and an unrestricted session skips it.
  if (rule.right == 0 || Unrestricted()) return kRightAllowed;
  const bool onFolder = rule.judgedOn != JudgedOn::kHoldingFolder;
  // A folder operation needs a name: "/" or "." is neither made nor removed.
  if (onFolder && name.empty()) return kRightRefused;
  // For "/a/b" a rule on the holding folder is judged at "/a/", one on the folder at "/a/b/".
  const std::string path = onFolder ? AsFolder(real) : FolderPart(real);
  // The descriptor is the holding folder's unless the rule is judged on the folder itself; then
  // that folder is opened, and -1 is passed when this fails.
  int fd = folder.get();
  platform::FolderFd itself;
  if (rule.judgedOn == JudgedOn::kFolderItself)
    fd = folder.OpenFolderBeneath(name, itself) == 0 ? itself.get() : -1;
  const int right = Right(path, rule.right, fd);
  if (right == kRightAllowed || rule.otherRight == 0) return right;
  // Either right is enough. When both fail the first answer is returned, so a list-read-only
  // result isn't lost.
  return Right(path, rule.otherRight, fd) == kRightAllowed ? kRightAllowed : right;
}

// ---- Operations ----------------------------------------------------------------------------

bool FileArea::Stat(const AreaEntry& entry, DirEntry& out, bool follow) {
  out = DirEntry{};
  // Taken from the path because `entry.name` is empty for a folder itself: "/a/b/" is shown as
  // "b".
  out.name = LastComponent(entry.real);
  return DescribeEntry(entry.folder.get(), entry.name, follow, out);
}

bool FileArea::StatPath(const std::string& real, DirEntry& out, bool follow) const {
  AreaEntry entry;
  return OpenEntry(real, entry) == 0 && Stat(entry, out, follow);
}

// True when the folder was read to its end or `visit` stopped it by answering false. False means
// it couldn't be opened or reading failed, possibly after some entries were already visited.
bool FileArea::ForEachEntry(const std::string& realFolder,
                            const std::function<bool(const DirEntry&)>& visit) const {
  platform::FolderFd folder;
  FolderEntries entries;
  if (OpenFolder(realFolder, folder) != 0 || Checked(entries.Open(folder), realFolder) != 0)
    return false;
  for (DirEntry entry; entries.Next(entry);) {
    if (!visit(entry)) return true;
  }
  // Next ends the loop at the end and on a failure alike; the error tells which it was.
  return entries.Error() == 0;
}

int FileArea::OpenEntries(const AreaEntry& entry, FolderEntries& out) const {
  AtStep(ChangeStep::kReached, entry.real);
  if (const int error = Admitted(entry.real)) return error;
  const std::unique_lock held = HoldChanges();
  if (const int error = Checked(out.Open(entry.folder, descriptors_), entry.real)) return error;
  // Checked after the opening and under the same lock, so the listing handed out belongs to the
  // folder that was judged; if not, it is closed again.
  if (const int error = WhereJudged(entry)) {
    out.Close();
    return error;
  }
  return 0;
}

int FileArea::ChangeMode(const AreaEntry& entry, unsigned mode) const {
  AtStep(ChangeStep::kReached, entry.real);
  const std::unique_lock held = HoldChanges();
  if (const int error = WhereJudged(entry)) return error;
  if (!entry.name.empty()) {
    struct statx info {};
    if (const int error = entry.folder.Stat(entry.name, false, info)) return error;
    // A name claimed by a move under way is not the client's file yet, so its mode is left alone.
    if (entry.folder.HoldsClaim(entry.name, info)) return EBUSY;
    return entry.folder.ChangeMode(entry.name, mode);
  }
  platform::UniqueFd fd;
  // Without a name the folder itself is meant; it is opened as "." to get a descriptor whose mode
  // can be changed.
  if (const int error = entry.folder.OpenBeneath(".", O_RDONLY | O_DIRECTORY, 0, true, fd))
    return error;
  return platform::ChangeModeOf(fd.get(), mode);
}

int FileArea::SetModifiedTime(const AreaEntry& entry, int64_t seconds) const {
  AtStep(ChangeStep::kReached, entry.real);
  const std::unique_lock held = HoldChanges();
  platform::UniqueFd fd;
  const bool folder = entry.name.empty();
  // A folder can't be opened for writing, so it is opened read-only; a file is opened for reading
  // and writing, so one the process may not write fails at the open.
  const int flags = folder ? O_RDONLY | O_DIRECTORY : O_RDWR | O_NONBLOCK | O_NOCTTY;
  if (const int error = entry.folder.OpenBeneath(folder ? "." : entry.name, flags, 0, true, fd))
    return error;
  struct stat info {};
  if (!folder && platform::RegularFileCheck(fd.get(), info) != 0) return EINVAL;
  // Checked after the open and directly before the change, so time spent opening is covered as
  // well.
  if (const int error = WhereJudged(entry)) return error;
  return platform::SetModifiedTime(fd.get(), seconds);
}

int FileArea::MakeFolder(const AreaEntry& entry) const {
  // An empty name means the folder itself, which exists already.
  if (entry.name.empty()) return EEXIST;
  AtStep(ChangeStep::kReached, entry.real);
  const std::unique_lock held = HoldChanges();
  if (const int error = WhereJudged(entry)) return error;
  return entry.folder.MakeFolder(entry.name, kNewFolderMode);
}

int FileArea::OpenRead(const AreaEntry& entry, AreaFile& file) {
  return OpenFile(entry, O_RDONLY, file);
}

int FileArea::OpenFile(const AreaEntry& entry, int flags, AreaFile& file, Writers writers) {
  return OpenFile(entry.folder, entry.name, entry.real, flags, file, writers);
}

// Order matters here: check the place, open without emptying, check the opened file, take the
// quota hold, and empty last. A file that fails a check therefore keeps its contents. On failure
// `file` is closed.
int FileArea::OpenFile(const platform::FolderFd& folder, const std::string& name,
                       const std::string& real, int flags, AreaFile& file, Writers writers) {
  if (name.empty()) return EISDIR;
  AtStep(ChangeStep::kReached, real);
  if (const int error = Admitted(real)) return error;
  const std::unique_lock held = HoldChanges();
  // Where it was judged before a file is made there, and still once it is opened.
  const std::string judged = FolderPart(real);
  if (const int error = WhereJudged(folder, judged)) return error;
  struct statx before {};
  // Asked before the open, which may make the file; `created` is derived from it at the end.
  const bool existed = folder.Stat(name, false, before) == 0;
  // The file is emptied once it is held, so that its bytes go back to the quota, and once it is
  // its sole writer's.
  if (const int error = OpenRegular(folder, name, flags & ~O_TRUNC, file, descriptors_))
    return Checked(error, real);
  // The change lock is held here, and std::mutex can't be taken twice by one thread, so whatever
  // runs at this step must not ask for it.
  AtStep(ChangeStep::kOpened, real);
  int error = InUse(folder, name, file);
  // Tried without waiting, since waiting here would keep the change lock from other operations.
  if (error == 0 && writers == Writers::kSole) error = platform::LockExclusiveNow(file.fd.get());
  if (error == 0) error = OpenedWhereJudged(folder, judged, name, file);
  if (error == 0 && openSeam_) openSeam_();
  if (error == 0) error = HoldOpened(file);
  // Calls Resize with the lock already held; Truncate would take the same mutex again when a quota
  // is set and never return.
  if (error == 0 && (flags & O_TRUNC) != 0 && file.size != 0) error = Resize(held, file, 0);
  if (error != 0) {
    file.Close();
    return error;
  }
  if ((flags & O_TRUNC) != 0) file.size = 0;
  file.created = !existed;
  return 0;
}

namespace {

// What tells a folder's changes apart: its identity and its change times.
using Stamp = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t, int64_t, uint32_t>;

// The modification time moves when names in a folder change, and the change time also when its
// attributes do; device and inode tell a different folder put in the same place.
Stamp StampOf(const struct statx& info) {
  return {info.stx_dev_major,    info.stx_dev_minor,     info.stx_ino,
          info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec, info.stx_mtime.tv_sec,
          info.stx_mtime.tv_nsec};
}

// The stamps of an opened folder and of the folders that hold it.
struct Stamps {
  Stamp folder;
  std::vector<Stamp> holders;
};

// The stamps of `folder`, opened at the real folder `judged`, and with `holders` those of each
// folder holding that path up to "/", as their paths name them now.
int TakeStamps(const platform::FolderFd& folder, std::string_view judged, bool holders,
               Stamps& out) {
  // An empty name asks about the opened folder itself, not about an entry in it.
  struct statx info {};
  if (const int error = folder.Stat({}, false, info)) return error;
  out.folder = StampOf(info);
  if (!holders) return 0;
  std::string path(judged);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  while (path.size() > 1) {
    // For "/a/b/c/" this visits "/a/b", "/a" and "/". The minimum of 1 keeps the root's slash, and
    // the loop ends there.
    path.resize(std::max<size_t>(path.rfind('/'), 1));
    if (const int error = platform::StatAt(AT_FDCWD, path, false, info)) return error;
    out.holders.push_back(StampOf(info));
  }
  return 0;
}

}  // namespace

// Succeeds when, within one steady moment, the folder lay at `judged` and `name` led to the opened
// file. A check that fails returns its error at once; only unsteady stamps lead to another try.
int FileArea::OpenedWhereJudged(const platform::FolderFd& folder, const std::string& judged,
                                const std::string& name, const AreaFile& file) {
  // Checks that hold at two moments hold of one where, between them, no name of the folder changed
  // (its change time stays: its name led to the file while the folder lay where judged), or no
  // folder of its path moved (the change times of the folders holding it stay: the folder still
  // lay there while its name led to the file). The first is cheaper; the second is looked at once
  // the folder's own names keep changing. A folder moved away and back, a file swapped in
  // meanwhile, changes both.
  for (int attempt = 0; attempt < kSteadyAttempts; ++attempt) {
    // The first try looks at the folder's own stamp; later ones also take those of the folders
    // above it.
    const bool holders = attempt > 0;
    Stamps before;
    if (const int error = TakeStamps(folder, judged, holders, before)) return error;
    int error = WhereJudged(folder, judged);
    if (error == 0) error = NamesOpened(folder, name, file);
    if (error != 0) return error;
    Stamps after;
    if (const int stamped = TakeStamps(folder, judged, holders, after)) return stamped;
    // One of the two being unchanged is enough, so uploads going on in the same folder don't make
    // each try fail.
    if (before.folder == after.folder || (holders && before.holders == after.holders)) return 0;
  }
  // The tries ran out without a steady moment; the file is refused although no single check
  // failed.
  return EACCES;
}

int FileArea::InUse(const platform::FolderFd& folder, const std::string& name,
                    const AreaFile& file) {
  // A claim is empty: a file with bytes is none.
  if (file.size != 0) return 0;
  struct statx opened {};
  if (const int error = platform::StatOpened(file.fd.get(), opened)) return error;
  return folder.HoldsClaim(name, opened) ? EBUSY : 0;
}

int FileArea::StillNamed(const AreaFile& file) {
  return platform::StillNamed(file.fd.get());
}

int FileArea::NamesOpened(const platform::FolderFd& folder, const std::string& name,
                          const AreaFile& file) {
  struct statx named {};
  struct statx opened {};
  // Links are not followed for the name, so a link put in its place has another identity and
  // fails. An error while asking counts as a mismatch.
  if (folder.Stat(name, false, named) != 0 || platform::StatOpened(file.fd.get(), opened) != 0)
    return EACCES;
  return IdOf(named) == IdOf(opened) ? 0 : EACCES;
}

int FileArea::Stat(const AreaFile& file, DirEntry& out) {
  struct statx info {};
  if (const int error = platform::StatOpened(file.fd.get(), info)) return error;
  // Other kinds, such as devices or pipes, are turned away before `out` is touched.
  if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return EINVAL;
  out = DirEntry{};
  TakeFacts(info, out);
  return 0;
}

int FileArea::ReadAt(const AreaFile& file, int64_t offset, std::span<uint8_t> buffer, size_t& got) {
  return platform::ReadAt(file.fd.get(), offset, buffer, got);
}

int FileArea::WriteAt(const AreaFile& file, int64_t offset, std::span<const uint8_t> data,
                      int64_t beyond) {
  const auto write = [&] { return platform::WriteAt(file.fd.get(), offset, data); };
  if (!quota_) return write();
  // With a quota the lock is held through the write, so that measuring, writing and settling form
  // one step. A write of 50 bytes at offset 100 is passed on as reaching 150.
  return ChangeSize(HoldChanges(), file, EndOfWrite(offset, data.size()), beyond, write);
}

int FileArea::Truncate(const AreaFile& file, int64_t size) {
  // Takes the lock when there is a quota to keep; a caller that already holds it uses Resize.
  return Resize(HoldQuotaChanges(), file, size);
}

int FileArea::Resize(const std::unique_lock<std::mutex>& held, const AreaFile& file, int64_t size) {
  const auto truncate = [&] { return platform::Truncate(file.fd.get(), size); };
  if (!quota_) return truncate();
  return ChangeSize(held, file, size, 0, truncate);
}

int FileArea::ReadBlocks(const AreaFile& file, size_t blockSize,
                         const std::function<bool(const char*, size_t)>& consume) {
  return platform::ReadBlocks(file.fd.get(), blockSize, consume);
}

int FileArea::CopyFile(const AreaFile& from, const AreaEntry& to, int flags) {
  // When the target is emptied first its present bytes count as room. With 100 free and a 50-byte
  // target, a 120-byte source fits with O_TRUNC (150) and fails without it (100).
  const std::optional<int64_t> room = (flags & O_TRUNC) != 0 ? QuotaRoomReplacing(to) : QuotaRoom();
  // Tested before the target is opened, so a copy too large for the quota doesn't empty it. The
  // writes are still charged one by one, since others may use the room meanwhile.
  if (room && *room < from.size) return EDQUOT;
  AreaFile output;
  if (const int error = OpenFile(to, flags, output, Writers::kSole)) return error;
  if (const int error = CopyContents(from, output)) return error;
  // The bytes may all be written while the file has lost its name, so that is asked last and
  // decides the result.
  return StillNamed(output);
}

int FileArea::CopyContents(const AreaFile& from, const AreaFile& to) {
  int64_t copied = 0;
  int writeError = 0;
  // Copies no further than the size `from` had at opening. For 100000 bytes the blocks are 65536
  // and 34464; the second reaches the size, so the consumer answers false and stops the reading.
  const int readError = ReadBlocks(from, kCopyBlock, [&](const char* data, size_t size) {
    const auto take = static_cast<size_t>(std::min<int64_t>(from.size - copied, size));
    writeError = WriteAt(to, copied, {reinterpret_cast<const uint8_t*>(data), take});
    if (writeError == 0) copied += static_cast<int64_t>(take);
    return writeError == 0 && copied < from.size;
  });
  if (writeError != 0) return writeError;
  // ECANCELED is the trace of the consumer's own stop. A write error also stops it and was
  // returned above, so here it means the copy is complete.
  return readError == ECANCELED ? 0 : readError;
}

int FileArea::MakeFolders(const platform::FolderFd& existing, const std::string& existingReal,
                          std::string_view missing) const {
  const std::vector<std::string_view> names = PathComponents(missing);
  // All judged first, so a refused path makes no folder.
  if (std::ranges::any_of(
          names, [](std::string_view name) { return name == ".." || IsReservedName(name); })) {
    return EINVAL;
  }
  const std::string path = WithoutEndSlashes(AsFolder(existingReal) + std::string(missing));
  AtStep(ChangeStep::kReached, path);
  const std::unique_lock held = HoldChanges();
  // The starting folder alone is checked against its path; each later one is opened from the one
  // before it.
  if (const int error = WhereJudged(existing, existingReal)) return error;
  const platform::FolderFd* folder = &existing;
  platform::FolderFd opened;
  for (const std::string_view part : names) {
    if (part == ".") continue;
    const std::string name(part);
    const int made = folder->MakeFolder(name, kNewFolderMode);
    // An existing name is accepted here, so shared leading folders don't matter; if it isn't a
    // folder, the open below fails.
    if (made != 0 && made != EEXIST) return made;
    platform::FolderFd next;
    if (const int error = folder->OpenFolderBeneath(name, next)) return Checked(error, path);
    // `folder` may point at `opened`, so the next folder is opened into its own variable and
    // replaces the old one afterwards.
    opened = std::move(next);
    folder = &opened;
  }
  return 0;
}

// ---- Quota ---------------------------------------------------------------------------------

std::optional<int64_t> FileArea::QuotaRoom() const {
  // An empty result means no limit, which callers must tell apart from a room of 0.
  if (!quota_) return std::nullopt;
  return quota_->Room();
}

std::optional<int64_t> FileArea::QuotaRoomReplacing(const AreaEntry& target) const {
  std::optional<int64_t> room = QuotaRoom();
  struct statx info {};
  // Only a regular file gives bytes back; a link isn't followed, so its target's size isn't
  // counted. The addition is capped so the sum can't pass INT64_MAX.
  if (room && !target.name.empty() && target.folder.Stat(target.name, false, info) == 0 &&
      S_ISREG(info.stx_mode)) {
    *room += static_cast<int64_t>(std::min<uint64_t>(info.stx_size, INT64_MAX - *room));
  }
  return room;
}

QuotaFileId FileArea::IdOf(const struct statx& info) {
  // Inode numbers repeat between file systems, so the device is part of the identity.
  return {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
}

std::unique_lock<std::mutex> FileArea::HoldChanges() const {
  return changes_->Hold();
}

std::unique_lock<std::mutex> FileArea::HoldQuotaChanges() const {
  // Without a quota the returned lock owns nothing, and the caller runs unlocked.
  return quota_ ? HoldChanges() : std::unique_lock<std::mutex>();
}

// Reserves the growth, makes the change, then settles by the size found. From 100 bytes to 150
// reserves 50 and adjusts by 0; if just 20 bytes got written, it adjusts by -30. Shrinking to 40
// reserves 0 and adjusts by -60. The unused lock parameter makes callers show that they hold the
// lock, and a quota must be set.
int FileArea::ChangeSize(const std::unique_lock<std::mutex>& /*held*/, const AreaFile& file,
                         int64_t reaches, int64_t beyond, const std::function<int()>& change) {
  int64_t before = 0;
  if (const int error = SizeNow(file, before)) return error;
  const int64_t growth = std::max<int64_t>(reaches - before, 0);
  // Refused before `change` runs, so the file stays as it was.
  if (!quota_->TryAdd(growth, beyond)) return EDQUOT;
  const int error = change();
  int64_t after = 0;
  // If the size can't be read, a successful change is taken to have used its whole reservation and
  // a failed one none of it.
  if (SizeNow(file, after) != 0) after = error == 0 ? before + growth : before;
  quota_->Adjust(after - before - growth);
  // Passes the new size on under the file's identity, which HoldOpened recorded.
  if (file.held.Held()) quota_->Resized(file.held.File(), after);
  return error;
}

// Has to come before the first size change of an opened file, as ChangeSize skips the per-file
// report without a hold. With no quota the file stays without one.
int FileArea::HoldOpened(AreaFile& file) {
  if (!quota_) return 0;
  struct statx info {};
  if (const int error = platform::StatOpened(file.fd.get(), info)) return error;
  file.held = QuotaFileHold(quota_, IdOf(info));
  return 0;
}

void FileArea::RecountQuota(const CSUser& user) {
  if (!quota_) return;
  // Size changes under a quota take the same lock, so none can fall between the counting and the
  // new total and be counted twice or missed.
  const std::unique_lock held = HoldChanges();
  quota_->Recount(user.home, user.used);
}

}  // namespace session

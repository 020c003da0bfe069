#include "session/ReservedNotes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/SystemInfo.h"
#include "platform/PositionedIo.h"
#include "platform/SiteFolders.h"
#include "text/ProtocolText.h"

namespace session {

namespace {

constexpr std::string_view kNotesFolder = "uploads";
constexpr size_t kMaxNote = 3 * 4096 + 256;  // two longest paths, a name, identities and a mount

// Opens the site's notes folder; with `make`, makes it (0700) when it is missing.
int OpenNotes(bool make, platform::FolderFd& out) {
  platform::FolderFd data;
  if (const int error = platform::FolderFd::Open(platform::GetSiteFolders().data.string(), data))
    return error;
  const int error = data.OpenFolderBeneath(kNotesFolder, out);
  if (error != ENOENT || !make) return error;
  const int made = data.MakeFolder(std::string(kNotesFolder), 0700);
  if (made != 0 && made != EEXIST) return made;
  return data.OpenFolderBeneath(kNotesFolder, out);
}

// A file's identity as a note holds it: "MAJOR:MINOR:INODE" of its device and inode.
std::string IdentityText(const struct statx& info) {
  return std::to_string(info.stx_dev_major) + ":" + std::to_string(info.stx_dev_minor) + ":" +
         std::to_string(info.stx_ino);
}

// A name an entry may go back to: one name of a folder, not a reserved one.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         !IsReservedName(name);
}

// The pieces of `text` between `separator`s.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(separator, at), text.size());
    pieces.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

// A note's text: each field ended by a NUL, so that what a shorter text leaves behind it is never
// read as a field.
std::string TextOf(const NoteFields& fields) {
  std::string ids;
  for (const std::string& identity : fields.identities) ids += (ids.empty() ? "" : ",") + identity;
  const std::string nul(1, '\0');
  return fields.path + nul + ids + nul + fields.back + nul + fields.mount + nul + fields.claim +
         nul + fields.fileSystem + nul;
}

// What a note's text holds; no path when it is longer than a note. A note of an earlier version
// holds the first three or five fields alone.
NoteFields FieldsOf(std::string_view text) {
  if (text.size() > kMaxNote) return {};
  std::vector<std::string> parts = Split(text, '\0');
  parts.resize(std::max<size_t>(parts.size(), 6));
  NoteFields fields{parts[0], {}, parts[2], parts[3], parts[4], parts[5]};
  if (!parts[1].empty()) fields.identities = Split(parts[1], ',');
  return fields;
}

// Which file a note says to remove, if any.
enum class NotedFile {
  kNone,
  kUpload,    // the upload's own: its first identity, or an empty file when it notes none
  kReplaced,  // a file an upload replaced: a later identity
};

// `info` is of the entry under the note's reserved name, on the mount noted (`sameMount`) or on
// another, which may number its files anew (a FUSE mount remounted): no client makes a reserved
// name, so a regular file of no identity noted under an upload's is then its own.
NotedFile NotedFileOf(const NoteFields& noted, const struct statx& info, bool sameMount) {
  if (!S_ISREG(info.stx_mode)) return NotedFile::kNone;
  if (noted.identities.empty())
    return noted.back.empty() && info.stx_size == 0 ? NotedFile::kUpload : NotedFile::kNone;
  const auto found = std::ranges::find(noted.identities, IdentityText(info));
  if (found == noted.identities.end()) return sameMount ? NotedFile::kNone : NotedFile::kUpload;
  return found == noted.identities.begin() ? NotedFile::kUpload : NotedFile::kReplaced;
}

// Opens the folder of an absolute path, reached through no link, and gives its last name: 0,
// EINVAL when the path names no entry, or the errno of the open.
int OpenFolderOf(const std::string& path, platform::FolderFd& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !path.starts_with('/')) return EINVAL;
  name = path.substr(slash + 1);
  if (!IsPlainName(name) && !IsReservedName(name)) return EINVAL;
  platform::FolderFd root;
  if (const int error = platform::FolderFd::Open("/", root)) return error;
  return root.OpenFolderBeneath(std::string_view(path).substr(1, slash), folder);
}

// The file system of an opened folder as a note holds it; empty where unknown.
std::string FileSystemKeyOf(const platform::FolderFd& folder) {
  std::string fileSystem;
  return platform::FileSystemOf(folder, fileSystem) == 0 ? fileSystem : std::string();
}

// True when `folder` lies on the file system the note names, as far as that can be told: one of a
// note of an earlier version, or one not listed, is taken to be it.
bool OnNotedFileSystem(const NoteFields& noted, const platform::FolderFd& folder) {
  const std::string here = FileSystemKeyOf(folder);
  return noted.fileSystem.empty() || here.empty() || here == noted.fileSystem;
}

// Removes the name the note claimed, where it still holds the claim on the mount of the entry's
// folder `entryFolder`, which the claim shared: 0, or 1 when it was removed.
size_t RemoveNotedClaim(const NoteFields& noted, const platform::FolderFd& entryFolder) {
  platform::FolderFd folder;
  std::string name;
  platform::Mount claimed;
  platform::Mount entry;
  if (noted.claim.empty() || OpenFolderOf(noted.claim, folder, name) != 0 ||
      platform::MountOf(folder, claimed) != 0 || platform::MountOf(entryFolder, entry) != 0 ||
      claimed.id != entry.id) {
    return 0;
  }
  return folder.RemoveClaim(name) == 0 ? 1 : 0;
}

// Settles one note: true when nothing lies under its reserved name any more.
bool Settle(ReservedNote& note, SettledNotes& settled) {
  const NoteFields& noted = note.Fields();
  platform::FolderFd folder;
  std::string name;
  const auto unsettled = [&](int error) {
    settled.unsettled.push_back({noted.path, noted.back, error});
    return false;
  };
  if (noted.path.empty()) return true;  // a note cut short: nothing was put under its name
  if (!noted.back.empty() && !IsPlainName(noted.back)) return unsettled(EINVAL);
  if (const int error = OpenFolderOf(noted.path, folder, name)) return unsettled(error);
  if (!IsReservedName(name)) return unsettled(EINVAL);
  struct statx info {};
  const int found = folder.Stat(name, false, info);
  if (found != 0 && found != ENOENT) return unsettled(found);
  const std::string mount = MountKeyOf(folder);
  const bool sameMount = noted.mount.empty() || mount.empty() || mount == noted.mount;
  const NotedFile file = found == 0 ? NotedFileOf(noted, info, sameMount) : NotedFile::kNone;
  // Elsewhere what lies there, or its absence, tells nothing of the change; an upload's file is
  // known wherever it lies.
  if (file == NotedFile::kNone && !OnNotedFileSystem(noted, folder)) return unsettled(ENODEV);
  if (found == ENOENT) return true;  // its change ended
  // The entry did not take the name claimed for it.
  settled.claims += RemoveNotedClaim(noted, folder);
  note.ClearClaim();
  if (file != NotedFile::kNone) {
    const int error = folder.UnlinkFile(name);
    if (error == 0) ++(file == NotedFile::kUpload ? settled.removed : settled.replaced);
    return error == 0 || error == ENOENT || unsettled(error);
  }
  if (noted.back.empty()) return unsettled(EINVAL);
  const int error = folder.Rename(name, folder, noted.back, platform::RenameTarget::kFree,
                                  [&] { return note.NoteClaim(folder, noted.back); });
  if (error == 0) ++settled.putBack;
  if (error != 0) note.ClearClaim();
  return error == 0 || error == ENOENT || unsettled(error);
}

// The log line of an entry that stays under its reserved name at `path` while another entry
// holds its name `name` (`meanwhile`: taken while a change ran).
std::string KeptOutOfReach(std::string_view path, std::string_view name, bool meanwhile) {
  return "Kept '" + NeutralizeClientText(path) + "' out of reach: its name '" +
         NeutralizeClientText(name) + (meanwhile ? "' was taken meanwhile" : "' is taken");
}

}  // namespace

// ---- ReservedNote --------------------------------------------------------------------------

int ReservedNote::Write(const platform::FolderFd& folder, const std::string& name,
                        std::shared_ptr<DescriptorShare> share) {
  Drop();
  if (!IsReservedName(name)) return EINVAL;
  if (const int error = ClientOpenShortage(share.get())) return error;
  if (const int error = Begin(folder, name, {})) return error;
  descriptor_ = HeldDescriptor(std::move(share));
  return 0;
}

int ReservedNote::WriteSetAside(const platform::FolderFd& folder, const std::string& name,
                                std::string_view back) {
  Drop();
  if (!IsReservedName(name) || !IsPlainName(back)) return EINVAL;
  if (const int error = MomentaryOpenShortage()) return error;
  NoteFields fields;
  fields.back = std::string(back);
  return Begin(folder, name, std::move(fields));
}

int ReservedNote::Begin(const platform::FolderFd& folder, const std::string& name,
                        NoteFields fields) {
  if (const int error = folder.Path(fields.path)) return error;
  fields.path += (fields.path.back() == '/' ? "" : "/") + name;
  fields.mount = MountKeyOf(folder);
  fields.fileSystem = FileSystemKeyOf(folder);
  platform::FolderFd notes;
  if (const int error = OpenNotes(true, notes)) return error;
  const std::string noteName = name.substr(kReservedPrefix.size());
  platform::UniqueFd fd;
  if (const int error = notes.OpenBeneath(noteName, O_WRONLY | O_CREAT | O_EXCL, 0600, true, fd))
    return error;
  // A start that took the new note before its lock removes it: the name is taken.
  struct statx info {};
  if (platform::LockExclusiveNow(fd.get()) != 0 || platform::StatOpened(fd.get(), info) != 0 ||
      info.stx_nlink == 0) {
    return EEXIST;
  }
  name_ = noteName;
  fd_ = std::move(fd);
  if (const int error = Rewrite(std::move(fields))) {
    (void)notes.UnlinkFile(noteName);
    Leave();
    return error;
  }
  return 0;
}

int ReservedNote::Adopt(const platform::FolderFd& notes, const std::string& noteName) {
  Drop();
  platform::UniqueFd fd;
  if (const int error = notes.OpenBeneath(noteName, O_RDWR | O_NONBLOCK, 0, true, fd)) return error;
  // A note still locked is a live change's.
  if (const int error = platform::LockExclusiveNow(fd.get())) return error;
  std::string text;
  const int error = platform::ReadBlocks(fd.get(), kMaxNote, [&](const char* data, size_t size) {
    text.append(data, size);
    return text.size() <= kMaxNote;
  });
  // Longer than any note: it notes nothing (FieldsOf).
  if (error != 0 && error != ECANCELED) return error;
  name_ = noteName;
  fields_ = FieldsOf(text);
  size_ = text.size();
  fd_ = std::move(fd);
  return 0;
}

int ReservedNote::Rewrite(NoteFields fields) {
  if (!fd_.valid()) return EBADF;
  const std::string text = TextOf(fields);
  if (const int error = platform::WriteAt(
          fd_.get(), 0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
    return error;
  }
  if (text.size() < size_) (void)platform::Truncate(fd_.get(), static_cast<int64_t>(text.size()));
  size_ = text.size();
  fields_ = std::move(fields);
  return 0;
}

int ReservedNote::NoteMade(int made) {
  struct statx info {};
  if (const int error = platform::StatOpened(made, info)) return error;
  NoteFields fields = fields_;
  fields.identities = {IdentityText(info)};
  return Rewrite(std::move(fields));
}

int ReservedNote::NoteReplacing(const struct statx& replaced, std::string_view back) {
  if (fields_.identities.empty() || !IsPlainName(back)) return EINVAL;
  NoteFields fields = fields_;
  fields.identities = {fields_.identities.front(), IdentityText(replaced)};
  fields.back = std::string(back);
  return Rewrite(std::move(fields));
}

int ReservedNote::NoteClaim(const platform::FolderFd& folder, const std::string& name) {
  NoteFields fields = fields_;
  if (const int error = folder.Path(fields.claim)) return error;
  fields.claim += (fields.claim.back() == '/' ? "" : "/") + name;
  return Rewrite(std::move(fields));
}

void ReservedNote::ClearClaim() {
  if (fields_.claim.empty()) return;
  NoteFields fields = fields_;
  fields.claim.clear();
  // One that cannot be written leaves the claim noted: a start removes only a claim.
  (void)Rewrite(std::move(fields));
}

void ReservedNote::Drop() {
  // Removed while still locked, so no start takes it for an earlier run's.
  platform::FolderFd notes;
  if (!name_.empty() && OpenNotes(false, notes) == 0) (void)notes.UnlinkFile(name_);
  Leave();
}

void ReservedNote::Leave() {
  name_.clear();
  fields_ = {};
  size_ = 0;
  fd_.Reset();
  descriptor_ = {};
}

std::string MountKeyOf(const platform::FolderFd& folder) {
  platform::Mount mount;
  if (platform::MountOf(folder, mount) != 0 || !mount.unique || platform::BootId().empty())
    return {};
  return platform::BootId() + ":" + std::to_string(mount.id);
}

std::string NoteFailure(int error) {
  std::string why = GetErrorText(error);
  if (error == EMFILE || error == ENFILE) why = "too few descriptors";
  if (error == ELOOP) why = "a link, which is not followed";
  return "can't make its note in '" + (platform::GetSiteFolders().data / kNotesFolder).string() +
         "' (" + why + ")";
}

std::string KeptAside(const platform::FolderFd& folder, std::string_view aside,
                      std::string_view name, int error) {
  std::string path;
  (void)folder.Path(path);
  path += (path.ends_with('/') ? "" : "/") + std::string(aside);
  if (error == EEXIST) return KeptOutOfReach(path, name, true) + " (" + GetErrorText(error) + ")";
  return "Kept '" + NeutralizeClientText(path) +
         "' out of reach: it could not go back to its name '" + NeutralizeClientText(name) + "' (" +
         GetErrorText(error) + "); a later start puts it back";
}

std::string UnsettledLine(const SettledNotes::Unsettled& note) {
  if (note.error == EEXIST && !note.name.empty())
    return KeptOutOfReach(note.path, note.name, false);
  std::string line =
      "Can't settle the unfinished change noted for '" + NeutralizeClientText(note.path) + "'";
  if (!note.name.empty()) line += " (its name '" + NeutralizeClientText(note.name) + "')";
  if (note.error == EINVAL)
    line += ": what lies there is not what was noted";
  else if (note.error == ENODEV)
    line += ": its file system is not mounted";
  else
    line += ": " + GetErrorText(note.error);
  const std::string reserved = note.path.substr(note.path.rfind('/') + 1);
  if (!IsReservedName(reserved)) return line;
  return line + "; its note stays: '" +
         (platform::GetSiteFolders().data / kNotesFolder / reserved.substr(kReservedPrefix.size()))
             .string() +
         "'";
}

SettledNotes SettleReservedNotes() {
  SettledNotes settled;
  platform::FolderFd notes;
  platform::FolderStream names;
  if (OpenNotes(false, notes) != 0 || platform::FolderStream::Open(notes, names) != 0)
    return settled;
  for (std::string name; names.Next(name);) {
    if (!IsReservedDigits(name)) continue;
    ReservedNote note;
    if (note.Adopt(notes, name) != 0) continue;
    if (Settle(note, settled))
      note.Drop();
    else
      note.Leave();
  }
  return settled;
}

}  // namespace session

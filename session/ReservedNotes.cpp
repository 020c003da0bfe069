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
constexpr size_t kMaxNote = 2 * 4096 + 64;  // the longest path, a name and an identity

// Opens the site's notes folder; with `make`, makes it (0700) when it is missing.
int OpenNotes(bool make, platform::FolderFd& out) {
  platform::FolderFd data;
  if (const int error = platform::FolderFd::Open(platform::GetSiteFolders().data.string(), data))
    return error;
  if (make) {
    const int made = data.MakeFolder(std::string(kNotesFolder), 0700);
    if (made != 0 && made != EEXIST) return made;
  }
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

// What a note holds: the entry's path, the identities of the files to be removed there and the
// name anything else goes back to (empty when none).
struct Noted {
  std::string path;
  std::vector<std::string> identities;
  std::string back;
};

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

// What a note holds; no path when it cannot be read or is longer than a note.
Noted ReadNote(const platform::UniqueFd& note) {
  std::string text;
  const int error = platform::ReadBlocks(note.get(), kMaxNote, [&](const char* data, size_t size) {
    text.append(data, size);
    return text.size() <= kMaxNote;
  });
  if (error != 0) return {};
  const std::vector<std::string> parts = Split(text, '\0');
  Noted noted{parts[0], {}, parts.size() > 2 ? parts[2] : std::string()};
  if (parts.size() > 1 && !parts[1].empty()) noted.identities = Split(parts[1], ',');
  return noted;
}

// Opens the folder of the absolute path of a reserved name, reached through no link, and gives
// the name: 0, EINVAL when the path names no such entry, or the errno of the open.
int OpenNotedFolder(const std::string& path, platform::FolderFd& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !path.starts_with('/')) return EINVAL;
  name = path.substr(slash + 1);
  if (!IsReservedName(name)) return EINVAL;
  platform::FolderFd root;
  if (const int error = platform::FolderFd::Open("/", root)) return error;
  return root.OpenFolderBeneath(std::string_view(path).substr(1, slash), folder);
}

// Which file a note says to remove, if any.
enum class NotedFile {
  kNone,
  kUpload,    // the upload's own: its first identity, or an empty file when it notes none
  kReplaced,  // a file an upload replaced: a later identity
};

NotedFile NotedFileOf(const Noted& noted, const struct statx& info) {
  if (!S_ISREG(info.stx_mode)) return NotedFile::kNone;
  if (noted.identities.empty())
    return noted.back.empty() && info.stx_size == 0 ? NotedFile::kUpload : NotedFile::kNone;
  const auto found = std::ranges::find(noted.identities, IdentityText(info));
  if (found == noted.identities.end()) return NotedFile::kNone;
  return found == noted.identities.begin() ? NotedFile::kUpload : NotedFile::kReplaced;
}

// Puts the entry `name` of `folder`, whose facts are `info`, back under `back`, never over another
// entry. Where `back` holds that very file, a move by a hard link was cut short: the reserved name
// goes.
int PutBack(const platform::FolderFd& folder, const std::string& name, const struct statx& info,
            const std::string& back) {
  const int error = folder.Rename(name, folder, back, platform::RenameTarget::kFree);
  struct statx there {};
  if (error != EEXIST || folder.Stat(back, false, there) != 0 ||
      IdentityText(there) != IdentityText(info)) {
    return error;
  }
  return folder.UnlinkFile(name);
}

// Settles one note: true when nothing lies under its reserved name any more.
bool Settle(const Noted& noted, SettledNotes& settled) {
  platform::FolderFd folder;
  std::string name;
  const auto unsettled = [&](int error) {
    settled.unsettled.push_back({noted.path, noted.back, error});
    return false;
  };
  if (noted.path.empty()) return true;  // a note cut short: nothing was put under its name
  if (!noted.back.empty() && !IsPlainName(noted.back)) return unsettled(EINVAL);
  if (const int error = OpenNotedFolder(noted.path, folder, name)) return unsettled(error);
  struct statx info {};
  if (const int error = folder.Stat(name, false, info)) return error == ENOENT || unsettled(error);
  if (const NotedFile file = NotedFileOf(noted, info); file != NotedFile::kNone) {
    const int error = folder.UnlinkFile(name);
    if (error == 0) ++(file == NotedFile::kUpload ? settled.removed : settled.replaced);
    return error == 0 || error == ENOENT || unsettled(error);
  }
  if (noted.back.empty()) return unsettled(EINVAL);
  const int error = PutBack(folder, name, info, noted.back);
  if (error == 0) ++settled.putBack;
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
  return Begin(folder, name, std::string(2, '\0') + std::string(back));
}

int ReservedNote::Begin(const platform::FolderFd& folder, const std::string& name,
                        std::string_view rest) {
  std::string path;
  if (const int error = folder.Path(path)) return error;
  path += (path.back() == '/' ? "" : "/") + name;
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
  const std::string text = path + std::string(rest);
  if (const int error = platform::WriteAt(
          fd.get(), 0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
    (void)notes.UnlinkFile(noteName);
    return error;
  }
  name_ = noteName;
  size_ = text.size();
  fd_ = std::move(fd);
  return 0;
}

int ReservedNote::WriteFrom(size_t at, std::string_view text) {
  if (!fd_.valid()) return EBADF;
  if (const int error =
          platform::WriteAt(fd_.get(), static_cast<int64_t>(at),
                            {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
    return error;
  }
  return platform::Truncate(fd_.get(), static_cast<int64_t>(at + text.size()));
}

int ReservedNote::NoteMade(int made) {
  struct statx info {};
  if (const int error = platform::StatOpened(made, info)) return error;
  const std::string identity = std::string(1, '\0') + IdentityText(info);
  if (const int error = WriteFrom(size_, identity)) return error;
  size_ += identity.size();
  identified_ = true;
  return 0;
}

int ReservedNote::NoteReplacing(const struct statx& replaced, std::string_view back) {
  if (!identified_ || !IsPlainName(back)) return EINVAL;
  return WriteFrom(size_, "," + IdentityText(replaced) + std::string(1, '\0') + std::string(back));
}

void ReservedNote::Drop() {
  // Removed while still locked, so no start takes it for an earlier run's.
  platform::FolderFd notes;
  if (!name_.empty() && OpenNotes(false, notes) == 0) (void)notes.UnlinkFile(name_);
  Leave();
}

void ReservedNote::Leave() {
  name_.clear();
  size_ = 0;
  identified_ = false;
  fd_.Reset();
  descriptor_ = {};
}

std::string NoteFailure(int error) {
  std::string why = GetErrorText(error);
  if (error == EMFILE || error == ENFILE) why = "too few descriptors";
  if (error == ELOOP) why = "a link, which is not followed";
  return "can't make its note in '" + (platform::GetSiteFolders().data / kNotesFolder).string() +
         "' (" + why + ")";
}

std::string KeptMeanwhile(const platform::FolderFd& folder, std::string_view aside,
                          std::string_view name, int error) {
  std::string path;
  (void)folder.Path(path);
  path += (path.ends_with('/') ? "" : "/") + std::string(aside);
  return KeptOutOfReach(path, name, true) + " (" + GetErrorText(error) + ")";
}

std::string UnsettledLine(const SettledNotes::Unsettled& note) {
  if (note.error == EEXIST && !note.name.empty())
    return KeptOutOfReach(note.path, note.name, false);
  std::string line =
      "Can't settle the unfinished change noted for '" + NeutralizeClientText(note.path) + "'";
  if (!note.name.empty()) line += " (its name '" + NeutralizeClientText(note.name) + "')";
  line += note.error == EINVAL ? ": what lies there is not what was noted"
                               : ": " + GetErrorText(note.error);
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
    platform::UniqueFd note;
    // A note still locked is a live change's.
    if (notes.OpenBeneath(name, O_RDONLY | O_NONBLOCK, 0, true, note) != 0 ||
        platform::LockExclusiveNow(note.get()) != 0) {
      continue;
    }
    if (Settle(ReadNote(note), settled)) (void)notes.UnlinkFile(name);
  }
  return settled;
}

}  // namespace session

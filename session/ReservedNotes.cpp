#include "session/ReservedNotes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "common/SystemInfo.h"
#include "platform/PositionedIo.h"
#include "platform/SiteFolders.h"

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

// What a note holds: the entry's path, and the identity of an upload's file (empty when none was
// noted) or the name an entry set aside goes back to.
struct Noted {
  std::string path;
  std::string identity;
  std::string back;
};

// What a note holds; nothing when it cannot be read or is longer than a note.
Noted ReadNote(const platform::UniqueFd& note) {
  std::string text;
  const int error = platform::ReadBlocks(note.get(), kMaxNote, [&](const char* data, size_t size) {
    text.append(data, size);
    return text.size() <= kMaxNote;
  });
  if (error != 0) return {};
  const size_t end = text.find('\0');
  if (end == std::string::npos) return {text, {}, {}};
  std::string rest = text.substr(end + 1);
  if (rest.starts_with('\0')) return {text.substr(0, end), {}, rest.substr(1)};
  return {text.substr(0, end), std::move(rest), {}};
}

// Opens the folder of the absolute path of a reserved name, reached through no link, and gives
// the name: false when the path names no such entry or its folder cannot be opened.
bool OpenNotedFolder(const std::string& path, platform::FolderFd& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || !path.starts_with('/')) return false;
  name = path.substr(slash + 1);
  platform::FolderFd root;
  return IsReservedName(name) && platform::FolderFd::Open("/", root) == 0 &&
         root.OpenFolderBeneath(std::string_view(path).substr(1, slash), folder) == 0;
}

// Removes the noted upload's file when it is the file noted: true when removed.
bool RemoveUpload(const Noted& noted) {
  platform::FolderFd folder;
  std::string name;
  struct statx info {};
  return !noted.identity.empty() && OpenNotedFolder(noted.path, folder, name) &&
         folder.Stat(name, false, info) == 0 && S_ISREG(info.stx_mode) &&
         IdentityText(info) == noted.identity && folder.UnlinkFile(name) == 0;
}

// Puts the noted entry set aside back under its name, never over another entry.
void PutBack(const Noted& noted, SettledNotes& settled) {
  platform::FolderFd folder;
  std::string name;
  if (!IsPlainName(noted.back) || !OpenNotedFolder(noted.path, folder, name)) return;
  const int error = folder.Rename(name, folder, noted.back, false);
  if (error == 0) {
    ++settled.putBack;
  } else if (error != ENOENT) {  // nothing lies there: the change ended, or never began
    settled.kept.emplace_back(noted.path, noted.back);
  }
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
  pathSize_ = path.size();
  fd_ = std::move(fd);
  return 0;
}

int ReservedNote::NoteMade(int made) {
  if (!fd_.valid()) return EBADF;
  struct statx info {};
  if (const int error = platform::StatOpened(made, info)) return error;
  const std::string identity = std::string(1, '\0') + IdentityText(info);
  return platform::WriteAt(fd_.get(), static_cast<int64_t>(pathSize_),
                           {reinterpret_cast<const uint8_t*>(identity.data()), identity.size()});
}

void ReservedNote::Drop() {
  // Removed while still locked, so no start takes it for an earlier run's.
  platform::FolderFd notes;
  if (!name_.empty() && OpenNotes(false, notes) == 0) (void)notes.UnlinkFile(name_);
  Leave();
}

void ReservedNote::Leave() {
  name_.clear();
  pathSize_ = 0;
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
    const Noted noted = ReadNote(note);
    if (!noted.back.empty()) {
      PutBack(noted, settled);
    } else if (RemoveUpload(noted)) {
      ++settled.removed;
    }
    (void)notes.UnlinkFile(name);
  }
  return settled;
}

}  // namespace session

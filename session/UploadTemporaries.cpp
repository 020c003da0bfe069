#include "session/UploadTemporaries.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/PathConfinement.h"
#include "platform/PositionedIo.h"
#include "platform/SiteFolders.h"

namespace session {

namespace {

constexpr std::string_view kNotesFolder = "uploads";
constexpr size_t kMaxNote = 4096 + 64;  // the longest path and an identity

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The random part of a temporary's name, which names its note too.
bool IsTemporaryDigits(std::string_view name) {
  return name.size() == kUploadTemporaryDigits && std::all_of(name.begin(), name.end(), IsLowerHex);
}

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

// What a note holds: the temporary's path and its identity (empty when none was noted).
struct NotedTemporary {
  std::string path;
  std::string identity;
};

// What a note holds; nothing when it cannot be read or is longer than a note.
NotedTemporary ReadNote(const platform::UniqueFd& note) {
  std::string text;
  const int error = platform::ReadBlocks(note.get(), kMaxNote, [&](const char* data, size_t size) {
    text.append(data, size);
    return text.size() <= kMaxNote;
  });
  if (error != 0) return {};
  const size_t end = text.find('\0');
  if (end == std::string::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

// Removes the noted temporary: the regular file of a temporary's name at the absolute path,
// reached through no link, when it is the file noted. True when removed.
bool RemoveTemporary(const NotedTemporary& noted) {
  const std::string& path = noted.path;
  const size_t slash = path.rfind('/');
  if (noted.identity.empty() || slash == std::string::npos || path.front() != '/') return false;
  const std::string name = path.substr(slash + 1);
  platform::FolderFd root;
  platform::FolderFd folder;
  struct statx info {};
  return IsUploadTemporaryName(name) && platform::FolderFd::Open("/", root) == 0 &&
         root.OpenFolderBeneath(std::string_view(path).substr(1, slash), folder) == 0 &&
         folder.Stat(name, false, info) == 0 && S_ISREG(info.stx_mode) &&
         IdentityText(info) == noted.identity && folder.UnlinkFile(name) == 0;
}

}  // namespace

std::string NewUploadTemporaryName() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random ^= static_cast<uint64_t>(::getpid()) << 32;
  }
  char digits[kUploadTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(kUploadTemporaryPrefix) + digits;
}

bool IsUploadTemporaryName(std::string_view name) {
  return name.starts_with(kUploadTemporaryPrefix) &&
         IsTemporaryDigits(name.substr(kUploadTemporaryPrefix.size()));
}

bool HasUploadTemporaryComponent(std::string_view path) {
  return std::ranges::any_of(PathComponents(path), IsUploadTemporaryName);
}

// ---- UploadNote ----------------------------------------------------------------------------

int UploadNote::Write(const platform::FolderFd& folder, const std::string& name,
                      std::shared_ptr<DescriptorShare> share) {
  Drop();
  if (!IsUploadTemporaryName(name)) return EINVAL;
  std::string path;
  if (const int error = folder.Path(path)) return error;
  path += (path.back() == '/' ? "" : "/") + name;
  if (const int error = ClientOpenShortage(share.get())) return error;
  platform::FolderFd notes;
  if (const int error = OpenNotes(true, notes)) return error;
  const std::string noteName = name.substr(kUploadTemporaryPrefix.size());
  platform::UniqueFd fd;
  if (const int error = notes.OpenBeneath(noteName, O_WRONLY | O_CREAT | O_EXCL, 0600, true, fd))
    return error;
  // A start that took the new note before its lock removes it: the name is taken.
  struct statx info {};
  if (platform::LockExclusiveNow(fd.get()) != 0 || platform::StatOpened(fd.get(), info) != 0 ||
      info.stx_nlink == 0) {
    return EEXIST;
  }
  if (const int error = platform::WriteAt(
          fd.get(), 0, {reinterpret_cast<const uint8_t*>(path.data()), path.size()})) {
    (void)notes.UnlinkFile(noteName);
    return error;
  }
  name_ = noteName;
  pathSize_ = path.size();
  fd_ = std::move(fd);
  descriptor_ = HeldDescriptor(std::move(share));
  return 0;
}

int UploadNote::NoteMade(int temporary) {
  if (!fd_.valid()) return EBADF;
  struct statx info {};
  if (const int error = platform::StatOpened(temporary, info)) return error;
  const std::string identity = std::string(1, '\0') + IdentityText(info);
  return platform::WriteAt(fd_.get(), static_cast<int64_t>(pathSize_),
                           {reinterpret_cast<const uint8_t*>(identity.data()), identity.size()});
}

void UploadNote::Drop() {
  // Removed while still locked, so no start takes it for an earlier run's.
  platform::FolderFd notes;
  if (!name_.empty() && OpenNotes(false, notes) == 0) (void)notes.UnlinkFile(name_);
  Leave();
}

void UploadNote::Leave() {
  name_.clear();
  pathSize_ = 0;
  fd_.Reset();
  descriptor_ = {};
}

std::string UploadNotesFolder() {
  return (platform::GetSiteFolders().data / kNotesFolder).string();
}

size_t RemoveNotedUploads() {
  platform::FolderFd notes;
  platform::FolderStream names;
  if (OpenNotes(false, notes) != 0 || platform::FolderStream::Open(notes, names) != 0) return 0;
  size_t removed = 0;
  for (std::string name; names.Next(name);) {
    if (!IsTemporaryDigits(name)) continue;
    platform::UniqueFd note;
    // A note still locked is a live upload's.
    if (notes.OpenBeneath(name, O_RDONLY | O_NONBLOCK, 0, true, note) != 0 ||
        platform::LockExclusiveNow(note.get()) != 0) {
      continue;
    }
    if (RemoveTemporary(ReadNote(note))) ++removed;
    (void)notes.UnlinkFile(name);
  }
  return removed;
}

}  // namespace session

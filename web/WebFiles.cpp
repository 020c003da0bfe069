/*
 * Serves byte windows of an opened file to a sender, and takes uploads into a temporary that later
 * replaces its target. An upload runs through Create, Write for each piece, then Commit. While the
 * temporary's name is set, Discard has a file to remove; Commit clears it once the file has moved.
 * The destructor and a new Create both go through Discard, so a failed step may simply return its
 * error.
 */
#include "web/WebFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FolderFd.h"
#include "session/FileArea.h"
#include "session/ReservedNotes.h"

namespace web {

// ---- FileWindowSource ----------------------------------------------------------------------

FileWindowSource::FileWindowSource(int fd, int64_t offset, int64_t length)
    : fd_(fd), start_(offset), length_(length) {}

int FileWindowSource::Open(int mode) {
  if (mode != kOpenRead || fd_ < 0) return -1;
  position_ = 0;
  return 0;
}

// pread takes its place from start_ and position_ and leaves the descriptor's own offset alone.
// With a window of 500 bytes at 1000 and position 400, a 4096-byte buffer gets at most 100 bytes,
// read from 1400.
int FileWindowSource::Read(char* buffer, size_t size) {
  const int64_t left = length_ - position_;
  if (left <= 0) return 0;
  const size_t want =
      static_cast<size_t>(std::min<int64_t>({left, static_cast<int64_t>(size), INT32_MAX}));
  ssize_t got = -1;
  do {
    got = ::pread(fd_, buffer, want, static_cast<off_t>(start_ + position_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  position_ += got;
  return static_cast<int>(got);
}

size_t FileWindowSource::Write(const char* /*data*/, size_t /*size*/) {
  return 0;
}

int64_t FileWindowSource::Seek(int64_t offset, int origin) {
  // An origin other than kFromEnd counts from the window's start. In a 100-byte window, -30 from
  // the end gives 70, and 150 from the start is held to 100, where Read returns 0.
  const int64_t target = origin == kFromEnd ? length_ + offset : offset;
  position_ = std::clamp<int64_t>(target, 0, length_);
  return position_;
}

// ---- WebUploadFile -------------------------------------------------------------------------

WebUploadFile::~WebUploadFile() {
  Discard();
}

void WebUploadFile::Discard() {
  file_.Close();
  const int error = folder_ != nullptr && !temporary_.empty()
                        ? area_.RemoveUpload(*folder_, temporary_, made_)
                        : 0;
  // A temporary that stays is left to the next start.
  if (error == 0 || error == ENOENT)
    note_.Drop();
  else
    note_.Leave();
  temporary_.clear();
}

WebUploadFile::Created WebUploadFile::Create(const session::AreaEntry& target) {
  Discard();
  if (target.name.empty()) return {EISDIR};
  folder_ = &target.folder;
  target_ = target.name;
  written_ = 0;
  struct statx info {};
  replaces_ = folder_->Stat(target_, false, info) == 0;
  if (replaces_ && S_ISDIR(info.stx_mode)) return {EISDIR};
  if (replaces_ && !S_ISREG(info.stx_mode)) return {EINVAL};
  targetMode_ = info.stx_mode & 07777;
  replaced_ = replaces_ ? static_cast<int64_t>(std::min<uint64_t>(info.stx_size, INT64_MAX)) : 0;
  for (int attempt = 0; attempt < session::kReservedNameAttempts; ++attempt) {
    const std::string name = session::NewReservedName();
    // The note comes before the file, so a stop between the two leaves a note without a file
    // rather than a file without a note. A name already taken, here or at O_EXCL below, costs one
    // attempt.
    if (const int error = note_.Write(*folder_, name, area_.Descriptors())) {
      if (error == EEXIST) continue;
      return {error, true};
    }
    const int error =
        area_.OpenFile(*folder_, name, target.real, O_WRONLY | O_CREAT | O_EXCL, file_);
    if (error != 0) note_.Drop();
    if (error == EEXIST) continue;
    if (error != 0) return {error};
    // Set after the exclusive open succeeded, so Discard cannot remove a file this upload did not
    // create.
    temporary_ = name;
    if (const int error = platform::StatOpened(file_.fd.get(), made_)) {
      Discard();
      return {error};
    }
    if (const int noted = note_.NoteMade(file_.fd.get())) {
      Discard();
      return {noted};
    }
    // A new file gets the mode any upload's new file gets; a replaced one keeps its own.
    if (replaces_) (void)::fchmod(file_.fd.get(), static_cast<mode_t>(targetMode_));
    return {};
  }
  return {EEXIST};
}

int WebUploadFile::Write(const char* data, size_t size) {
  if (!file_.fd.valid()) return EBADF;
  if (const int error =
          area_.WriteAt(file_, written_, {reinterpret_cast<const uint8_t*>(data), size}, replaced_))
    return error;
  written_ += static_cast<int64_t>(size);
  return 0;
}

int WebUploadFile::Commit() {
  if (!file_.fd.valid() || temporary_.empty()) return EBADF;
  if (::fsync(file_.fd.get()) != 0) return errno;
  // Releasing the descriptor first lets close be called here, so its error is returned before the
  // file takes the target's place.
  if (::close(file_.fd.release()) != 0) return errno;
  file_.Close();
  if (const int error = area_.ReplaceFile(*folder_, temporary_, written_, target_, note_))
    return error;
  temporary_.clear();
  return 0;
}

}  // namespace web

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/CUT_DataSource.h"
#include "session/FileArea.h"
#include "session/ReservedNotes.h"

// Files of the web interface: downloads read from a window of one opened regular file, uploads
// written to a temporary file beside the target that takes its place only once they are
// complete, so a failed upload never harms the file it was meant to replace. Targets are entries
// the session's file area opened and checked already.
namespace web {

// A window of an opened file as the source of a send: `length` bytes from `offset`.
class FileWindowSource : public CUT_DataSource {
public:
  FileWindowSource(int fd, int64_t offset, int64_t length);

  [[nodiscard]] int Open(int mode) override;
  void Close() override {}
  [[nodiscard]] int Read(char* buffer, size_t size) override;
  [[nodiscard]] size_t Write(const char* data, size_t size) override;
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override;

private:
  const int fd_;
  const int64_t start_;
  const int64_t length_;
  int64_t position_ = 0;  // within the window
};

// The upload of one file: a temporary file in the target's opened folder, which no client request
// reaches or lists, until Commit puts it in the target's place (FileArea::ReplaceFile); removed
// when the object ends uncommitted. The temporary is noted for the next start while it exists.
// Its bytes count against the user's quota in `area` as they are written, and may pass it by the
// bytes of the file it replaces: its own are given back when it is removed, the replaced file's
// when it takes that file's place. An upload that passed the quota by more than the replaced file
// then gives back takes no place. The target entry and the area must outlive it.
class WebUploadFile {
public:
  // What Create found.
  struct Created {
    // 0, or the errno: EISDIR when the target is a folder, EINVAL when it is neither a folder nor
    // a regular file.
    int error = 0;
    bool noteFailed = false;  // the note could not be made (ReservedNote::Write)
  };

  // The note counts in the descriptor share of the area's user.
  explicit WebUploadFile(session::FileArea& area) : area_(area) {}
  ~WebUploadFile();
  WebUploadFile(const WebUploadFile&) = delete;
  WebUploadFile& operator=(const WebUploadFile&) = delete;

  // Creates the temporary file for `target`, noted first.
  [[nodiscard]] Created Create(const session::AreaEntry& target);
  // The bytes of the regular file the upload replaces, room for its own.
  [[nodiscard]] int64_t ReplacedBytes() const { return replaced_; }
  // Appends bytes: 0, EDQUOT (nothing written) when they would pass the quota, or the errno.
  [[nodiscard]] int Write(const char* data, size_t size);
  // Flushes the file to disk and puts it in the target's place (the target keeps its permission
  // bits), its write judged again where the target's folder lies now: 0, EDQUOT when it would
  // leave the user past the quota, or the errno (EACCES when the write is refused there, or
  // another entry took the target's name since it was judged).
  [[nodiscard]] int Commit();
  [[nodiscard]] int64_t Written() const { return written_; }
  // The target existed when the upload began.
  [[nodiscard]] bool Replaces() const { return replaces_; }

private:
  void Discard();

  session::FileArea& area_;
  session::AreaFile file_;
  const platform::FolderFd* folder_ = nullptr;  // the target's folder
  std::string target_;                          // the target's name in it
  std::string temporary_;
  struct statx made_ {};        // the temporary's facts when it was made
  session::ReservedNote note_;  // of the temporary
  int64_t written_ = 0;
  int64_t replaced_ = 0;
  bool replaces_ = false;
  unsigned targetMode_ = 0;  // of the file replaced
};

}  // namespace web

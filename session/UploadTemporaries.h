#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/FolderFd.h"
#include "platform/UniqueFd.h"

namespace session {

// An upload is written to a temporary file in the target's folder, then renamed over the target.
// Its name is this prefix and 16 random lowercase hex digits. Names of exactly that form are the
// server's: no client request reaches, makes or lists an entry of such a name, nor goes through
// a folder of one. Any other name is an ordinary one.
inline constexpr std::string_view kUploadTemporaryPrefix = ".kest-upload-";
inline constexpr size_t kUploadTemporaryDigits = 16;

// A fresh name of that form.
[[nodiscard]] std::string NewUploadTemporaryName();
[[nodiscard]] bool IsUploadTemporaryName(std::string_view name);
// True when a component of the path is such a name.
[[nodiscard]] bool HasUploadTemporaryComponent(std::string_view path);

// The note of one upload's temporary file: a file of its own in the "uploads" folder of the
// site's data folder (0600), named by the temporary's digits and holding its absolute path. It
// is written before the temporary is made and removed once the temporary is renamed or removed,
// so a server that ends meanwhile leaves the note for the next start. The note stays locked
// (flock) while it stands, so a start leaves a live upload of another process alone.
class UploadNote {
public:
  UploadNote() = default;
  ~UploadNote() { Drop(); }
  UploadNote(const UploadNote&) = delete;
  UploadNote& operator=(const UploadNote&) = delete;

  // Notes the temporary `name` (NewUploadTemporaryName) about to be made in `folder`: 0, EEXIST
  // when that name is taken, EINVAL for a name of another form, or the errno (nothing noted
  // then).
  [[nodiscard]] int Write(const platform::FolderFd& folder, const std::string& name);
  // Removes the note, if one was written.
  void Drop();
  // Leaves the note to the next start (its temporary could not be removed).
  void Leave();

private:
  platform::FolderFd notes_;
  std::string name_;       // the note's name in `notes_`
  platform::UniqueFd fd_;  // holds the note's lock
};

// Removes the temporaries the notes of uploads no live process runs name, each only when it is
// still a regular file of such a name reached through no link, then the notes: the uploads an
// earlier run left unfinished. The number of temporaries removed.
size_t RemoveNotedUploads();

}  // namespace session

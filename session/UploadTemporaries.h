#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FolderFd.h"
#include "platform/UniqueFd.h"
#include "session/ClientDescriptors.h"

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
// site's data folder (0600), named by the temporary's digits. It holds the temporary's absolute
// path and, once the temporary is made, a NUL and the temporary's identity (device and inode), so
// that a start removes that file only. It is written before the temporary is made and removed
// once the temporary is renamed or removed, so a server that ends meanwhile leaves the note for
// the next start. The note stays open and locked (flock) while it stands, so a start leaves a live
// upload of another process alone; it counts in the descriptor share of the upload's user, and
// nothing else is held open for it.
class UploadNote {
public:
  UploadNote() = default;
  ~UploadNote() { Drop(); }
  UploadNote(const UploadNote&) = delete;
  UploadNote& operator=(const UploadNote&) = delete;

  // Notes the temporary `name` (NewUploadTemporaryName) about to be made in `folder`, the note
  // counted in `share` (none: not counted): 0, EEXIST when that name is taken, EINVAL for a name
  // of another form, EMFILE when the note would take a descriptor the sessions may not take
  // (ClientOpenShortage), or the errno of the notes folder (nothing noted then).
  [[nodiscard]] int Write(const platform::FolderFd& folder, const std::string& name,
                          std::shared_ptr<DescriptorShare> share = nullptr);
  // Adds the identity of the temporary just made, open as `temporary`: 0 or the errno.
  [[nodiscard]] int NoteMade(int temporary);
  // Removes the note, if one was written.
  void Drop();
  // Leaves the note to the next start (its temporary could not be removed).
  void Leave();

private:
  std::string name_;           // the note's name in the notes folder
  size_t pathSize_ = 0;        // the bytes of the path it holds, where the identity goes
  platform::UniqueFd fd_;      // holds the note's lock
  HeldDescriptor descriptor_;  // the note in its user's share
};

// The site's notes folder, for log lines.
[[nodiscard]] std::string UploadNotesFolder();

// Removes the temporaries the notes of uploads no live process runs name, each only when it is
// still the file noted (the same device and inode, a regular file of such a name reached through
// no link), then the notes: the uploads an earlier run left unfinished. A note without the
// identity (the run ended before the temporary was made) removes nothing. The number of
// temporaries removed.
size_t RemoveNotedUploads();

}  // namespace session

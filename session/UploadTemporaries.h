#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform {
class OpenFiles;
}

namespace session {

// An upload is written to a temporary file of this prefix and a random hex suffix in the target's
// folder, then renamed over the target.
inline constexpr std::string_view kUploadTemporaryPrefix = ".kest-upload-";

// True for a name of that form. No client request reaches, makes or lists an entry of such a
// name: an upload's temporary file is the upload's alone until it takes the target's place.
[[nodiscard]] inline bool IsUploadTemporaryName(std::string_view name) {
  return name.starts_with(kUploadTemporaryPrefix);
}

// Removes the upload temporaries below `root` (symbolic links are not followed) that no live
// process holds open: those a killed server left. The number removed.
size_t RemoveStaleUploadTemporaries(const std::filesystem::path& root,
                                    const platform::OpenFiles& open);

}  // namespace session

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

// Removes the upload temporaries below `root` (symbolic links are not followed) that no live
// process holds open: those a killed server left. The number removed.
size_t RemoveStaleUploadTemporaries(const std::filesystem::path& root,
                                    const platform::OpenFiles& open);

}  // namespace session

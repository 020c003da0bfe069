#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {
class OpenFiles;
}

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

// Removes the upload temporaries below `root` (symbolic links are not followed) that no live
// process holds open: those a killed server left. The number removed.
size_t RemoveStaleUploadTemporaries(const std::filesystem::path& root,
                                    const platform::OpenFiles& open);

}  // namespace session

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform {

// Appends the bytes at the end of the file, creating it with `mode` when it is missing; writes
// that the kernel cuts short are continued. False when the file cannot be opened or written.
[[nodiscard]] bool AppendToFile(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode = 0600);

// A file kept open for appending while its path still names it, so that a log stays writable when
// the process has no descriptor left to open it again. A path that names another file (or none)
// is opened again.
class HeldAppendFile {
public:
  // As AppendToFile.
  [[nodiscard]] bool Append(const std::filesystem::path& path, std::string_view bytes,
                            mode_t mode = 0600);

private:
  [[nodiscard]] bool StillNames(const std::filesystem::path& path) const;

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace platform

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace platform {

// Appends the bytes at the end of the file, creating it with `mode` when it is missing; writes
// that the kernel cuts short are continued. False when the file cannot be opened or written.
[[nodiscard]] bool AppendToFile(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode = 0600);

}  // namespace platform

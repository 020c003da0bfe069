#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Replaces `path` with `bytes`: written to a temporary file in the same folder, fsync'ed and renamed
// over the old file, so a reader sees the old or the new content, never a cut one.
// The caller serialises writers (FileLock). Returns 0 or the errno of the failure.
[[nodiscard]] int WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode = 0600);

// Creates a new file "<prefix>XXXXXX<suffix>" in `folder` with a unique random part, exclusively
// and with mode 0600, and writes `bytes` into it; its path in `created`. Returns 0 or the errno of
// the failure (no file is left behind then).
[[nodiscard]] int WriteNewUniqueFile(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix, std::string_view bytes,
                                     std::filesystem::path& created);

// The user's folder for temporary files: $TMPDIR, else /tmp.
[[nodiscard]] std::filesystem::path TemporaryFolder();

// Reads the whole file into `out`. Returns 0 or the errno of the failure (ENOENT when missing).
[[nodiscard]] int ReadWholeFile(const std::filesystem::path& path, std::string& out);

}  // namespace platform

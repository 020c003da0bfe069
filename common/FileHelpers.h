#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Creates every missing folder level of a folder path (ending with "/"), from the root down: each
// prefix up to a "/" after the first character. The part after the last "/" is never created.
// Returns 0, or the errno of the first creation that failed (the walk stops there).
[[nodiscard]] int CreateDirTree(std::string_view path);

// Deletes every entry of the folder that `path` names (the part after the last "/" is dropped);
// sub-folders are not removed and count as failed deletions. True when every deletion succeeded or
// nothing was found; a failed deletion does not stop the others.
[[nodiscard]] bool DeleteFolderFiles(std::string_view path);

// Size in bytes of the regular file, opened for reading; 0 when it cannot be opened.
[[nodiscard]] int64_t GetFileSizeByName(std::string_view path);

// Last-write time of the file as seconds since 1970 (UTC); 0 when it is not found.
[[nodiscard]] int64_t GetFileWriteTime(std::string_view path);

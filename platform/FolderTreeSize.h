#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What a folder tree holds.
struct TreeSize {
  uint64_t bytes = 0;  // sizes of the regular files
  uint64_t files = 0;
};

// Adds the regular files in the folder at `path` and in every folder below it to `size`. Links
// are not followed (the path itself may be one), mount points and folders of other file systems
// are not entered, and a folder that cannot be opened adds nothing. The walk holds three
// descriptors at most, whatever the depth. 0, or the errno: the folder cannot be opened, or
// ESTALE when the tree changed under the walk: a folder moved while the walk was below it, or
// an entry listed was gone before it was examined (`size` keeps what was counted).
[[nodiscard]] int SumFolderTree(const std::string& path, TreeSize& size);

}  // namespace platform

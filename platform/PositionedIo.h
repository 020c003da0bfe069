#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Reads and writes at an offset of an opened file without moving its position. 0 or the errno;
// EINTR is retried.

// Reads up to `buffer.size()` bytes at `offset`; `got` receives how many (0 at the end).
[[nodiscard]] int ReadAt(int fd, int64_t offset, std::span<uint8_t> buffer, size_t& got);
// Writes all of `data` at `offset`.
[[nodiscard]] int WriteAt(int fd, int64_t offset, std::span<const uint8_t> data);
// Sets the file's size.
[[nodiscard]] int Truncate(int fd, int64_t size);

}  // namespace platform

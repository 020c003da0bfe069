#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// The process's limit of open descriptors (RLIMIT_NOFILE).
struct DescriptorLimit {
  uint64_t softBefore = 0;
  uint64_t soft = 0;
  uint64_t hard = 0;
  // errno of a failed query or change, else 0.
  int error = 0;
};

// Raises the soft limit to the hard limit; what it was and what it is.
[[nodiscard]] DescriptorLimit RaiseDescriptorLimit();

// The limit as it is now (soft and softBefore alike).
[[nodiscard]] DescriptorLimit CurrentDescriptorLimit();

// The descriptors the process holds open now (from /proc/self/fd); none when that cannot be read,
// with the errno in `error` when one is given.
[[nodiscard]] std::optional<size_t> CountOpenDescriptors(int* error = nullptr);

// The descriptors kept free for the process's own files: the store, the registry file, the logs
// and what command-line operations ask of the process. Under a limit below 128, a quarter of it,
// so that the sessions keep room.
inline constexpr uint64_t kOwnFileDescriptors = 32;
[[nodiscard]] uint64_t OwnFileDescriptors(uint64_t limit);

// The descriptors the process may still open under its soft limit: 0 when the open ones cannot
// be listed for want of a descriptor; none when the limit or the open ones cannot be read
// otherwise.
[[nodiscard]] std::optional<uint64_t> FreeDescriptors();

}  // namespace platform

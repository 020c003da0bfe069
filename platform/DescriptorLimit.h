#pragma once

#include <chrono>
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

// What KeepFree found.
struct KeepFreeAnswer {
  bool granted = true;          // one more descriptor may be opened
  bool shortageBegins = false;  // refused, the first refusal of a shortage
};

// Whether one more descriptor may be opened with more than `keep` left free, for callers that ask
// at every open. A holder that holds `held` descriptors already gets one more only while it holds
// at most half of what is free above `keep`, its own counted as free: it leaves as much again to
// the others. Listing /proc/self/fd costs as much as the descriptors open, so a listing (this
// one's or FreeDescriptors') lends half of what it found above `keep` to the grants that follow
// without a listing; the other half covers what the process opens meanwhile without asking, and
// closes are not counted, so the judgement errs towards refusing. Granted when the descriptors
// cannot be listed for another reason than their want. A shortage lasts from a refusal until a
// grant kShortageQuiet after the last refusal.
inline constexpr std::chrono::seconds kShortageQuiet{10};
[[nodiscard]] KeepFreeAnswer KeepFree(uint64_t keep, uint64_t held = 0);

}  // namespace platform

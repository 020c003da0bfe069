/*
 * Tunes glibc's malloc through mallopt and malloc_trim; an arena limit already set in the
 * environment wins.
 */
#include "platform/Allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr int kArenas = 4;

}  // namespace

void BoundAllocatorArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)::mallopt(M_ARENA_MAX, kArenas);
}

void ReturnFreeMemory() {
  (void)::malloc_trim(0);
}

}  // namespace platform

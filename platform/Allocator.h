#pragma once

namespace platform {

// Bounds the allocator's arenas (unless MALLOC_ARENA_MAX sets them): the connection threads share
// a few, so the memory a load leaves free is not kept in one arena per thread. Called at the
// start, before any thread.
void BoundAllocatorArenas();

// Gives the memory the allocator holds free back to the system.
void ReturnFreeMemory();

}  // namespace platform

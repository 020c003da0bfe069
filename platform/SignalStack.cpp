/*
 * Maps a private block as the calling thread's alternate signal stack and remembers the one it
 * displaced; on destruction the old one is registered again before the block is unmapped.
 */
#include "platform/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>

namespace platform {
namespace {

// Room for the crash report's writer, which keeps its buffers on the stack.
constexpr size_t kStackSize = 256 * 1024;

}  // namespace

SignalStack::SignalStack() {
  void* stack =
      ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = kStackSize;
  stack_t previous{};
  if (::sigaltstack(&alternate, &previous) != 0) {
    ::munmap(stack, kStackSize);
    return;
  }
  stack_ = stack;
  previousStack_ = previous.ss_sp;
  previousSize_ = previous.ss_size;
  // Only SS_DISABLE is carried over; if no stack was set before, it makes the destructor switch
  // the alternate stack off.
  previousFlags_ = previous.ss_flags & SS_DISABLE;
}

// Must run on the constructing thread, since sigaltstack acts per thread.
SignalStack::~SignalStack() {
  if (stack_ == nullptr) return;
  stack_t previous{};
  previous.ss_sp = previousStack_;
  previous.ss_size = previousSize_;
  previous.ss_flags = previousFlags_;
  (void)::sigaltstack(&previous, nullptr);
  ::munmap(stack_, kStackSize);
}

}  // namespace platform

#pragma once

#include <cstddef>

namespace platform {

// While it lives, the calling thread takes signal handlers marked SA_ONSTACK on a stack of its
// own, so a handler still runs after the thread overflowed its normal stack. Made at the entry of
// every thread the program starts; the thread's previous alternate stack comes back when it goes.
class SignalStack {
public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  [[nodiscard]] bool Installed() const { return stack_ != nullptr; }

private:
  void* stack_ = nullptr;
  void* previousStack_ = nullptr;
  size_t previousSize_ = 0;
  int previousFlags_ = 0;
};

}  // namespace platform

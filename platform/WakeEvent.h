#pragma once

#include "platform/UniqueFd.h"

namespace platform {

// An event another thread can set to wake a thread that polls its descriptor (an eventfd).
class WakeEvent {
public:
  WakeEvent();
  // Readable from now on, until Clear().
  void Set();
  void Clear();
  [[nodiscard]] int Fd() const { return fd_.get(); }

private:
  UniqueFd fd_;
};

}  // namespace platform

#pragma once

#include <ctime>
#include <functional>

// The current time of the dialogs that store one (seconds since 1970); tests give their own.
using DialogClock = std::function<std::time_t()>;

inline std::time_t SystemNow() {
  return std::time(nullptr);
}

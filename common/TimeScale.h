#pragma once

#include <chrono>

// The share, in percent, of their designed length that the programs' long waits take: the
// environment's KEST_TIME_SCALE (1 to 100), 100 when it is not set or not in that range. Test
// runs shorten the service's pauses with it; it never lengthens them.
[[nodiscard]] int TimeScalePercent();

// `designed` scaled to `percent`.
[[nodiscard]] inline std::chrono::milliseconds ScaledWait(std::chrono::milliseconds designed,
                                                          int percent) {
  return designed * percent / 100;
}

/*
 * Reads a percentage from the environment and accepts it only when the whole text is a number in
 * range: "50" gives 50, while "50%", "0" and "101" give 100.
 */
#include "common/TimeScale.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int kFullScale = 100;

}  // namespace

int TimeScalePercent() {
  const char* text = std::getenv("KEST_TIME_SCALE");
  if (text == nullptr) return kFullScale;
  const std::string_view value(text);
  int percent = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), percent);
  if (error != std::errc() || end != value.data() + value.size()) return kFullScale;
  if (percent < 1 || percent > kFullScale) return kFullScale;
  return percent;
}

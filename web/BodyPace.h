#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace web {

// The pace a request body must keep: once `grace` has passed since it began, the bytes of the
// last `window` (of the time since the start while that is shorter) must come to at least
// `minimumRate` bytes a second (0: any pace). An early burst pays only for its own window.
struct BodyPace {
  std::chrono::seconds grace{20};
  std::chrono::seconds window{30};
  int64_t minimumRate = 500;
};

// The bytes of a body as they arrive, kept for one window in slices of a thirtieth of it.
class BodyPaceMeter {
public:
  using Clock = std::chrono::steady_clock;

  BodyPaceMeter(const BodyPace& pace, Clock::time_point start);

  // `bytes` arrived at `now`.
  void Count(int64_t bytes, Clock::time_point now);
  // The first time from `now` on at which the pace is missed when nothing more arrives;
  // Clock::time_point::max() when it never is.
  [[nodiscard]] Clock::time_point PaceEnd(Clock::time_point now) const;

private:
  struct Slice {
    Clock::time_point leaves;  // the end of the window the bytes count in
    int64_t bytes = 0;
  };

  // The time the window's `bytes` last at the minimum rate, a whole window at the most.
  [[nodiscard]] Clock::duration Lasts(int64_t bytes) const;

  const BodyPace pace_;
  const Clock::time_point start_;
  const Clock::duration slice_;
  std::deque<Slice> slices_;  // oldest first
};

}  // namespace web

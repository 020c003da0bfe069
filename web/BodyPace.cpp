#include "web/BodyPace.h"

#include <algorithm>

namespace web {

namespace {

constexpr int kSlicesPerWindow = 30;

}  // namespace

BodyPaceMeter::BodyPaceMeter(const BodyPace& pace, Clock::time_point start)
    : pace_(pace),
      start_(start),
      slice_(std::max<Clock::duration>(Clock::duration(pace.window) / kSlicesPerWindow,
                                       std::chrono::milliseconds(1))) {}

void BodyPaceMeter::Count(int64_t bytes, Clock::time_point now) {
  while (!slices_.empty() && slices_.front().leaves <= now) slices_.pop_front();
  // Bytes count as if they came at the end of their slice.
  const Clock::time_point leaves = start_ + ((now - start_) / slice_ + 1) * slice_ + pace_.window;
  if (slices_.empty() || slices_.back().leaves != leaves) slices_.push_back({leaves, 0});
  slices_.back().bytes += bytes;
}

BodyPaceMeter::Clock::duration BodyPaceMeter::Lasts(int64_t bytes) const {
  if (bytes >= pace_.minimumRate * pace_.window.count()) return pace_.window;
  return std::chrono::milliseconds(bytes * 1000 / pace_.minimumRate);
}

BodyPaceMeter::Clock::time_point BodyPaceMeter::PaceEnd(Clock::time_point now) const {
  if (pace_.minimumRate <= 0) return Clock::time_point::max();
  Clock::time_point from = std::max(now, start_ + pace_.grace);
  auto next = std::find_if(slices_.begin(), slices_.end(),
                           [from](const Slice& slice) { return slice.leaves > from; });
  int64_t held = 0;
  for (auto it = next; it != slices_.end(); ++it) held += it->bytes;
  // Between two slices leaving, the window holds `held` bytes: the pace is missed once the
  // time since the start, or a whole window, asks for more than they last.
  for (;;) {
    const Clock::duration lasts = Lasts(held);
    if (lasts < pace_.window) {
      const Clock::time_point missed = std::max(from, start_ + lasts);
      if (next == slices_.end() || missed < next->leaves) return missed;
    }
    if (next == slices_.end()) return Clock::time_point::max();
    held -= next->bytes;
    from = next->leaves;
    ++next;
  }
}

}  // namespace web

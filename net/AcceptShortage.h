#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace net {

// The accepts of one listener that failed for want of descriptors (EMFILE, ENFILE) since the
// last one that worked. The listener reports the first, rests kPause after each (its clients wait
// in the queue) and reports the end of the shortage with the count.
class AcceptShortage {
public:
  static constexpr std::chrono::milliseconds kPause{1000};

  [[nodiscard]] static bool IsShortage(int err);
  // EMFILE while fewer descriptors are free than the process keeps for its own files, else 0: a
  // listener does not accept then, as if the accept had failed so.
  [[nodiscard]] static int ReserveShortage();
  // Counts a failed accept of a shortage: true for the first of the shortage.
  [[nodiscard]] bool Count(int err);
  // After an accept that worked: the line that ends a shortage, or nothing.
  [[nodiscard]] std::optional<std::string> End();

private:
  int failures_ = 0;
  int error_ = 0;
};

}  // namespace net

/*
 * Supplies the default clock and wait of the event interface: a steady clock, which wall clock
 * changes do not move, and a plain sleep that always answers to go on.
 */
#include "ssh/server/SftpEvents.h"

#include <chrono>
#include <thread>

namespace ssh {

int64_t SftpEvents::NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SftpEvents::Pause(int millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  return true;
}

}  // namespace ssh

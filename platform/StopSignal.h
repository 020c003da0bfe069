#pragma once

#include <chrono>

#include "platform/UniqueFd.h"

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP (a closed terminal) into a request to stop: while the object
// lives, each of them makes Requested() true and the descriptor Fd() readable, so a loop can wait
// on it with poll. One object per process (a second one is not armed); the default handling comes
// back when it goes.
class StopSignal {
public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  [[nodiscard]] bool Requested() const;
  // Waits up to `timeout` for a stop request; true when one came (now or earlier).
  [[nodiscard]] bool Wait(std::chrono::milliseconds timeout) const;
  // Readable once a stop signal came; for callers that poll other descriptors too.
  [[nodiscard]] int Fd() const { return readEnd_.get(); }
  // Asks for a stop as the signals do (SIGTERM is recorded).
  void Request();

private:
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  bool armed_ = false;
};

}  // namespace platform

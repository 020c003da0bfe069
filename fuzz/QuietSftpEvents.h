#pragma once

#include <cstdint>

#include "ssh/server/SftpEvents.h"

namespace fuzz {

// Events of an SFTP engine whose clock moves only by the pauses.
struct QuietSftpEvents : ssh::SftpEvents {
  int64_t NowMillis() override { return clock; }
  bool Pause(int millis) override {
    clock += millis;
    return true;
  }
  int64_t clock = 0;
};

}  // namespace fuzz

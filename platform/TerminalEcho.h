#pragma once

#include <termios.h>

namespace platform {

// True when the descriptor is a terminal.
[[nodiscard]] bool IsTerminal(int fd);

// Switches off the echo of a terminal's input while it lives (for a password typed there); the
// settings before are restored when it ends. Does nothing for a descriptor that is no terminal.
class TerminalEchoOff {
public:
  explicit TerminalEchoOff(int fd);
  ~TerminalEchoOff();
  TerminalEchoOff(const TerminalEchoOff&) = delete;
  TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

  [[nodiscard]] bool Active() const { return active_; }

private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace platform

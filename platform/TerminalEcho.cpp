/*
 * Saves a terminal's settings, turns echo off and puts them back on destruction if the change took
 * effect.
 */
#include "platform/TerminalEcho.h"

#include <unistd.h>
#include <cerrno>

namespace platform {

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

TerminalEchoOff::TerminalEchoOff(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_) != 0) return;
  termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // The newline is still echoed, so the cursor moves on after Enter.
  quiet.c_lflag |= ECHONL;
  while (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
    if (errno != EINTR) return;
  }
  active_ = true;
}

TerminalEchoOff::~TerminalEchoOff() {
  if (!active_) return;
  while (::tcsetattr(fd_, TCSAFLUSH, &saved_) != 0 && errno == EINTR) {
  }
}

}  // namespace platform

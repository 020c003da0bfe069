#pragma once

#include <string>

// The start-up splash: version, notice line and web link, shown for a number of seconds with a
// countdown (when more than one second is shown). The window's timer calls OnTimer every second.
class CDlgSplash {
public:
  explicit CDlgSplash(int secondsToShow) : secondsToShow_(secondsToShow) {}

  void OnInitDialog();
  // One tick; true when the splash ends (with OK).
  [[nodiscard]] bool OnTimer();

  std::string versionLine;
  std::string copyrightLine;
  std::string webAddress;
  std::string countdown;

private:
  int secondsToShow_;
  int counter_ = 0;
};

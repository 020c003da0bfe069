#pragma once

#include <array>
#include <string>

namespace platform {

// Whether this process names a display: DISPLAY or WAYLAND_DISPLAY, or a Qt platform chosen by
// QT_QPA_PLATFORM.
[[nodiscard]] bool DisplayNamed();

// The Qt platforms to try, in order, for the display the environment names, ending with
// "offscreen" (Qt would abort when a named display cannot be reached); empty when QT_QPA_PLATFORM
// chooses. The offscreen platform in use then means that the display was not reached.
[[nodiscard]] std::string GuiPlatformsToTry();

// The command line a Qt application is made with: the program's name, then "-platform" and
// GuiPlatformsToTry() when that is not empty. Outlives the application.
class GuiArguments {
public:
  explicit GuiArguments(const char* program);
  GuiArguments(const GuiArguments&) = delete;
  GuiArguments& operator=(const GuiArguments&) = delete;

  [[nodiscard]] int& Count() { return count_; }
  [[nodiscard]] char** Values() { return values_.data(); }

private:
  std::string program_;
  std::string flag_ = "-platform";
  std::string platforms_;
  std::array<char*, 4> values_{};
  int count_ = 1;
};

}  // namespace platform

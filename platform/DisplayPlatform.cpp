/*
 * Turns the display variables of the environment into the argument vector a Qt application is
 * built with.
 */
#include "platform/DisplayPlatform.h"

#include <cstdlib>

namespace platform {
namespace {

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayNamed() {
  return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
         EnvironmentSet("QT_QPA_PLATFORM");
}

std::string GuiPlatformsToTry() {
  if (EnvironmentSet("QT_QPA_PLATFORM")) return {};
  std::string platforms = EnvironmentSet("WAYLAND_DISPLAY") ? "wayland;" : "";
  if (EnvironmentSet("DISPLAY")) platforms += "xcb;";
  return platforms + "offscreen";
}

GuiArguments::GuiArguments(const char* program)
    : program_(program), platforms_(GuiPlatformsToTry()) {
  // The pointers lead into this object's own strings, which is why it cannot be copied; the slot
  // after the last argument stays null, as argv requires.
  values_[0] = program_.data();
  if (platforms_.empty()) return;
  values_[1] = flag_.data();
  values_[2] = platforms_.data();
  count_ = 3;
}

}  // namespace platform

/*
 * Two start-up checks, one on the environment before the QApplication is made and one on the
 * platform Qt chose; each prints its reason and returns false on failure.
 */
#include "gui/widgets/GuiDisplay.h"

#include <QGuiApplication>
#include <cstdio>

#include "platform/DisplayPlatform.h"

bool DisplayNamedOrSay(const char* program, const char* what, const char* advice) {
  if (platform::DisplayNamed()) return true;
  std::fprintf(stderr,
               "%s: %s needs a display, and none is set (DISPLAY or\nWAYLAND_DISPLAY). %s\n",
               program, what, advice);
  return false;
}

bool DisplayReachedOrSay(const char* program) {
  // Offscreen counts as a failure only if there were platforms to try.
  if (QGuiApplication::platformName() != QLatin1String("offscreen") ||
      platform::GuiPlatformsToTry().empty()) {
    return true;
  }
  std::fprintf(stderr, "%s: the display named by DISPLAY or WAYLAND_DISPLAY cannot be reached.\n",
               program);
  return false;
}

#pragma once

#include <string_view>

// Shows the crash notice titled `title` after a crash report of a guarded loop (the GUI's
// countdown dialog; nothing in the service mode). Any thread; it returns at once.
class CrashNotifier {
public:
  virtual void ShowCrashNotice(std::string_view title) = 0;

protected:
  ~CrashNotifier() = default;
};

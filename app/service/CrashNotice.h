#pragma once

#include <filesystem>
#include <string>

// What the administrator is told after a crash report in GUI mode. The window that shows it (the
// GUI's countdown dialog) implements CrashNoticeWindow.

// The notice text: where the report lies and whom to send it to.
[[nodiscard]] std::string CrashNoticeText(const std::filesystem::path& reportFolder);

class CrashNoticeWindow {
public:
  virtual ~CrashNoticeWindow() = default;
  // Any thread: shows the notice on the GUI thread by a queued call and returns at once, so the
  // crashed thread never waits for the administrator.
  virtual void Post(std::string title, std::string text) = 0;
};

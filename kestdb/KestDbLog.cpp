#include "kestdb/KestDbLog.h"

#include <atomic>
#include <string>

#include "store/CKestDB.h"

namespace kestdb {
namespace {

// Module state of the plug-in: written by every SetLogWindow, read when an object has no window.
std::atomic<DbLogWindow*> defaultWindow{nullptr};

}  // namespace

void SetDefaultLogWindow(DbLogWindow* window) { defaultWindow.store(window); }

DbLogWindow* DefaultLogWindow() { return defaultWindow.load(); }

void PostDbLogMessage(DbLogWindow* window, std::string_view message) noexcept {
  if (window == nullptr) window = DefaultLogWindow();
  if (window == nullptr) return;
  try {
    std::string text(1, '\x01');
    text.append(message);
    window->PostDbLog(WM_DB_LOG, -1, text.c_str());
  } catch (...) {
    // Out of memory: the line is lost, as a failed post would lose it.
  }
}

}  // namespace kestdb

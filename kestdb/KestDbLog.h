#pragma once

#include <string_view>

class DbLogWindow;

namespace kestdb {

// The plug-in's window for objects that have none: the last one any object was given.
void SetDefaultLogWindow(DbLogWindow* window);
[[nodiscard]] DbLogWindow* DefaultLogWindow();

// Posts the byte 1 and `message` as a WM_DB_LOG line to `window`, else to the default window;
// nothing when neither exists.
void PostDbLogMessage(DbLogWindow* window, std::string_view message) noexcept;

}  // namespace kestdb

#pragma once

// The display a program with windows needs, checked and reported alike by each of them.

// Whether a display is named (platform::DisplayNamed). When none is, says on standard error
// "<program>: <what> needs a display, and none is set (DISPLAY or WAYLAND_DISPLAY)." and then
// `advice`, the program's own ways on.
[[nodiscard]] bool DisplayNamedOrSay(const char* program, const char* what, const char* advice);

// Whether the application, made with platform::GuiArguments, reached the display named; when Qt
// fell back to its offscreen platform, says so on standard error.
[[nodiscard]] bool DisplayReachedOrSay(const char* program);

#pragma once

#include <string>

// The four version words of the program: major.minor.build.rev.
struct VersionWords {
  int major = 0;
  int minor = 0;
  int build = 0;
  int rev = 0;
};

// The version text shown in greetings and logs, e.g. "Version 2.3b, build 778, 64-bit" for
// 2.3.0.200 or "Version 2.3 beta 5, build 778, 64-bit" for 2.3.0.5.
[[nodiscard]] std::string FormatVersionText(const VersionWords& words);

// The words of this build.
[[nodiscard]] VersionWords ProgramVersionWords();

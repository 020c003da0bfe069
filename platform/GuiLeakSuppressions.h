#pragma once

// Leak reports from inside the GUI libraries (Qt keeps caches until exit, fontconfig and the X
// client libraries never free some of theirs) are not ours; a program that shows windows under
// AddressSanitizer includes this header once.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6\nleak:libfontconfig\nleak:libX11\nleak:libxcb\nleak:libdbus\nleak:libglib\n";
}
#endif

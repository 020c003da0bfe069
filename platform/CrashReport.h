#pragma once

#include <filesystem>

namespace platform {

// The crash report "coredump.log": one text report per process, written at the first fatal
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) by an async-signal-safe writer on the
// thread's alternate stack (platform::SignalStack, made at every thread's entry), or at the first
// C++ exception that reaches a guarded loop. It goes to the data folder (mode 0600), else to the
// runtime folder. After a fatal signal the process ends with that signal, so the service host
// starts it again.

// Prepares the report (paths and facts of the system, read now because the writer may not read
// them later) and installs the handlers of the fatal signals. Call once, on the main thread,
// before other threads start. False when the handlers could not be installed.
bool InstallCrashHandlers();

// From now on a fatal signal that wrote the report also starts this program again, in a session
// of its own with this process's environment, with the one argument `argument` (the GUI mode's
// crash notice). Call after InstallCrashHandlers; `argument` is at most 63 bytes.
void RerunAfterFatalSignal(const char* argument);

// Names the guarded code of the calling thread in a report while it lives ("Exception - CMain").
class CrashGuard {
public:
  explicit CrashGuard(const char* location);
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

private:
  const char* previous_;
};

// The report of a C++ exception that ended a guarded loop at `location`, with its text. 1 when it
// was written; 0 when a report was written before in this process or none could be written.
int WriteCrashReport(const char* location, const char* what);

// Where the report is written first.
[[nodiscard]] std::filesystem::path CrashReportPath();

}  // namespace platform

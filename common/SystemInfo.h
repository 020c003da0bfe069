#pragma once

#include <string>

// Version of the running kernel (uname release "major.minor.patch..."): major and minor into the
// outputs, the patch number as the result.
int GetKernelVersion(int& major, int& minor);

// The machine's hardware name (uname machine, "x86_64"); empty when it cannot be read.
[[nodiscard]] std::string GetMachineName();

// True when 98 % or more of the memory is in use, or when the available physical memory, or
// available memory and swap together, is reported and below 2 MiB.
[[nodiscard]] bool IsMemoryLow();

// The system's text for an errno value, on one line; "Unknown error" for 0 or an unknown code.
[[nodiscard]] std::string GetErrorText(int code);

// The system's text for an errno value, as the system gives it. False, with `out` empty, for 0 or
// an unknown code.
[[nodiscard]] bool FormatSystemMessage(int code, std::string& out);

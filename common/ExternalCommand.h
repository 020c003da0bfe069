#pragma once

#include <string>
#include <string_view>
#include <vector>

struct AppFlags;

// Runners of external programs: the administrator's start-up command and the post-transfer
// command of a domain or user. Both block the calling thread; they wait for the program only
// while the servers-running flag is set.

// Expected exit code that starts the program without waiting for it.
inline constexpr int kRunNoWait = -111;
// The exit code reported while no code has been read (the program still runs).
inline constexpr int kExitStillActive = 259;
// Longest command line, in characters, that is run; a longer one is refused.
inline constexpr size_t kMaxCommandLineChars = 520;

// Splits a command template into arguments: blanks and tabs separate, a part in double or single
// quotes is taken as it stands (quotes removed). Nothing else is special.
[[nodiscard]] std::vector<std::string> SplitCommandArguments(std::string_view commandLine);

// Runs the administrator's command line through "/bin/sh -c". `expectedCode` negative accepts
// any exit code; kRunNoWait does not wait. `timeoutSeconds` 0 means no limit. `exitCode` is set to
// 0 first and receives the program's code when one was read; `message` receives
// "return code - N", a time-out, start or result text. True when the program ran and its code
// is accepted (always true for a negative expected code once started).
[[nodiscard]] bool RunExternal(std::string_view commandLine, int expectedCode,
                               std::string& message, int& exitCode, int timeoutSeconds,
                               const AppFlags& flags);

// Runs a post-transfer command: the template is split into arguments first, then "%1" becomes
// `firstText` and "%2" `secondText` inside each argument, and the program runs without a shell,
// so client text never changes what runs. Otherwise as RunExternal.
[[nodiscard]] bool RunPostTransferCommand(std::string_view commandTemplate,
                                          std::string_view firstText,
                                          std::string_view secondText, int expectedCode,
                                          std::string& message, int& exitCode,
                                          int timeoutSeconds, const AppFlags& flags);

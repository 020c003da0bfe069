/*
 * Starts external programs and judges them by their exit code. Both public runners build an
 * argument list, one for the shell and one split from a template, and hand it to Run, which checks
 * the length, starts the program and waits in slices. Between slices it looks at the
 * servers-running flag and the time limit, so a stop of the servers ends the wait within about one
 * slice. Judge then compares the code with the expected one.
 */
#include "common/ExternalCommand.h"

#include <cstdio>

#include "common/AppFlags.h"
#include "common/SystemInfo.h"
#include "platform/ChildProcess.h"
#include "text/TextConvert.h"

namespace {

using platform::ChildProcess;

constexpr int kWaitSliceMs = 1000;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "%1" becomes `first` and "%2" `second`, in one pass: substituted text is never looked at again.
std::string Substitute(std::string_view text, std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" at the end, or before any other character, is copied as it stands.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      out += text[i + 1] == '1' ? first : second;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string StartErrorText(int err) {
  std::string text;
  if (!FormatSystemMessage(err, text)) return "External call unknown error (process did not run)";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return "External execute error - " + text;
}

// Longer output is cut to fit the buffer. Arguments the format does not use are ignored, so the
// defaults do no harm.
std::string Printf(const char* format, int a, int b = 0, int c = 0, int d = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

// The judgement once the program's code is known (kExitStillActive when none was read).
bool Judge(int code, int expectedCode, int threadValue, int processValue, std::string& message,
           int& exitCode) {
  // 259 can serve as the mark for "no code" because a POSIX exit status is at most 255.
  if (code != kExitStillActive) exitCode = code;
  if (expectedCode < 0 || code == expectedCode) return true;
  // After a normal exit the message already holds "return code - N" and stays, so a program that
  // ends with 2 when 0 was expected returns false with "return code - 2". The longer text appears
  // when no code was read.
  if (message.empty()) {
    message = Printf("result - %d, expected %d, (%d-%d)", code, expectedCode, threadValue,
                     processValue);
  }
  return false;
}

// Starts the program and, while the servers run, waits for it in one-second slices.
bool Run(const std::vector<std::string>& argv, size_t lineChars, int expectedCode,
         std::string& message, int& exitCode, int timeoutSeconds, const AppFlags& flags) {
  exitCode = 0;
  message.clear();
  // The limit itself is allowed: 520 characters run, 521 are refused.
  if (lineChars > kMaxCommandLineChars) {
    message = Printf("External execute error - command line longer than %d characters",
                     static_cast<int>(kMaxCommandLineChars));
    return false;
  }
  if (expectedCode == kRunNoWait || flags.serversRunning.load() == 0) {
    // Nobody waits for it: it must not stay behind as this process's child.
    if (int err = ChildProcess::StartDetached(argv); err != 0) {
      message = StartErrorText(err);
      return false;
    }
    if (expectedCode == kRunNoWait) return true;
    // No code is known here, so a started program counts as failed when a code such as 0 is
    // expected, and as accepted when the expected code is negative. The exit code stays 0.
    return Judge(kExitStillActive, expectedCode, 0, 0, message, exitCode);
  }

  ChildProcess child;
  if (int err = child.Start(argv); err != 0) {
    message = StartErrorText(err);
    return false;
  }
  // Both numbers are taken before the child is reaped, since Judge may print them afterwards.
  const int pid = child.Pid();
  const int pidFd = child.PidFd();
  int code = kExitStillActive;
  int waits = 0;
  while (flags.serversRunning.load() != 0) {
    ++waits;
    int exited = 0;
    const ChildProcess::WaitResult r = child.Wait(kWaitSliceMs, exited);
    if (r == ChildProcess::WaitResult::kExited) {
      code = exited;
      message = Printf("return code - %d", code);
      break;
    }
    if (r == ChildProcess::WaitResult::kFailed) break;
    // Slices are counted, not clock time. With a limit of 5 the fifth wait still passes, and the
    // sixth ends the program with "timed out in 6 seconds"; the exit code stays 0.
    if (timeoutSeconds > 0 && waits > timeoutSeconds) {
      message = Printf("Function timed out in %d seconds", waits);
      child.KillGroupAndReap();
      return false;
    }
  }
  // The servers stopped while it ran: it is ended rather than left unreaped.
  child.KillGroupAndReap();
  // An exit, a failed wait and a stop of the servers all arrive here; in the last two the code is
  // still kExitStillActive.
  return Judge(code, expectedCode, pidFd, pid, message, exitCode);
}

}  // namespace

std::vector<std::string> SplitCommandArguments(std::string_view commandLine) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i == commandLine.size()) break;
    std::string arg;
    while (i < commandLine.size() && !IsBlank(commandLine[i])) {
      const char c = commandLine[i++];
      // A quote may open in the middle of an argument without ending it: a"b c"d gives the single
      // argument "ab cd", and a bare pair of quotes gives an empty argument.
      if (c != '"' && c != '\'') {
        arg += c;
        continue;
      }
      const size_t close = commandLine.find(c, i);
      // A quote that is never closed takes the rest of the line.
      const size_t end = close == std::string_view::npos ? commandLine.size() : close;
      arg.append(commandLine.substr(i, end - i));
      i = close == std::string_view::npos ? end : close + 1;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool RunExternal(std::string_view commandLine, int expectedCode, std::string& message,
                 int& exitCode, int timeoutSeconds, const AppFlags& flags) {
  // The whole line is one argument, so the shell does the splitting and the quoting.
  const std::vector<std::string> argv{"/bin/sh", "-c", std::string(commandLine)};
  return Run(argv, Utf8Length(commandLine), expectedCode, message, exitCode, timeoutSeconds, flags);
}

bool RunPostTransferCommand(std::string_view commandTemplate, std::string_view firstText,
                            std::string_view secondText, int expectedCode, std::string& message,
                            int& exitCode, int timeoutSeconds, const AppFlags& flags) {
  std::vector<std::string> argv = SplitCommandArguments(commandTemplate);
  // Substituting after the split keeps a value with blanks in one piece: "cp %1 /x" with "my file"
  // still has three arguments.
  for (std::string& arg : argv) arg = Substitute(arg, firstText, secondText);
  // The length is measured on the filled-in line, because long values count towards the limit too.
  const size_t lineChars = Utf8Length(Substitute(commandTemplate, firstText, secondText));
  return Run(argv, lineChars, expectedCode, message, exitCode, timeoutSeconds, flags);
}

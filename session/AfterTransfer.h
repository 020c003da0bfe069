#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct AppFlags;
class CRegFuncSrvr;
class CSUser;
class LogSink;

namespace session {

// The steps configured after an upload or a download.
struct AfterTransferSteps {
  std::string command;       // run after the transfer; empty: none
  int expectedResult = 0;    // the exit code the command should give
  int32_t notification = 0;  // the notification sent; 0: none
};

// The user's own steps of the direction, else the domain's `defaults`: the user's command with
// the user's expected result, and independently the user's notification, each when set.
[[nodiscard]] AfterTransferSteps StepsFor(const CSUser& user, const AfterTransferSteps& defaults,
                                          bool upload);

// The transfer the steps follow.
struct TransferDone {
  bool upload = false;
  std::string path;    // the command's "%1" and the notification's file: the local path
  // The notification's file when the command ran; empty: `path`.
  std::string pathAfterCommand;
  std::string second;  // the command's "%2"
  std::string folder;  // the notification's folder; empty: `second`
  int64_t size = 0;    // the size the notification reports
  bool success = true;
  // False: no command runs (a failed transfer, or a handle closed without data moved); the
  // notification is still sent.
  bool commandDue = true;
};

// Where the steps run and report.
struct AfterTransferPlace {
  CRegFuncSrvr& store;
  const CSUser& user;
  LogSink* logWindow = nullptr;     // the notification's progress lines; none: not shown
  const AppFlags* flags = nullptr;  // the process's; none: the command is waited for
  int timeoutSeconds = 0;           // the command's time-out
  // Where "Notify error - ..." with its detail and a failed command's text are logged.
  std::function<void(const std::string& line)> logError;
};

// What the steps gave.
struct AfterTransferResult {
  bool commandRan = false;     // a command was due and configured
  bool commandFailed = false;  // it did not give the expected result
  std::string message;         // its result text (also added to the notification)
};

// Runs the command (when due and configured), then sends the notification (when set), in this
// order; a failed command's text and a failed notification are logged through `place.logError`.
// The protocol answers the failure itself.
AfterTransferResult AfterTransfer(const AfterTransferPlace& place, const AfterTransferSteps& steps,
                                  const TransferDone& done);

}  // namespace session

#pragma once

#include <cstdio>
#include <string>

#include "app/admin/CommandLine.h"

class CRegFuncSrvr;
struct AdminResult;
struct AccountRequest;

// Exit codes of the command-line operations.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Where a command-line operation reads a password given as "-" and writes its messages.
struct ConsoleIo {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The user operations of the command line ("-adduser", "-updateuser", "-copyuser",
// "-deleteuser", "-disableuser", "-enableuser", "-OTP", "-pubkey"): the arguments parsed, the
// operation carried out by UserAdmin on an opened store, its result printed.
class UserOperations {
public:
  UserOperations(CRegFuncSrvr& store, ConsoleIo io);

  // Runs the user operation the command line names. kExitDone when it was carried out,
  // kExitFailed when it was refused or failed, kExitUsage for malformed arguments; the reason is
  // written to the error stream.
  [[nodiscard]] int Run(const CommandLine& line);

private:
  [[nodiscard]] int RunAccount(const CommandLine& line, AppSwitch kind);
  [[nodiscard]] int RunChange(const CommandLine& line, AppSwitch kind);
  // The account values after `first` (password, home folder, days valid); kExitDone when parsed.
  [[nodiscard]] int ParseAccount(const CommandLine& line, AppSwitch kind, size_t first,
                                 AccountRequest& request);
  // Reads the password of a "-" argument from the input stream; from a terminal after a prompt
  // and without echo.
  [[nodiscard]] bool ReadPassword(std::string& password);
  // Prints the result's message (and warning) and gives its exit code.
  int Report(AppSwitch kind, const AdminResult& result);

  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Usage(AppSwitch kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

  CRegFuncSrvr& store_;
  ConsoleIo io_;
};

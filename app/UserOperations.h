#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "app/CommandLine.h"

class CRegFuncSrvr;
class CSUser;
struct CSDomain;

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
// "-deleteuser", "-disableuser", "-enableuser", "-OTP", "-pubkey") on an opened store. Each asks
// a running service to save its files first, changes the user record, saves the configuration and
// sets "dbr" so that running processes reload it.
class UserOperations {
public:
  // Rights of the folder a new user gets.
  static constexpr const char* kDefaultRights = "RWAD-LCRI";
  static constexpr size_t kMaxNameLength = 100;
  static constexpr size_t kMaxPasswordLength = 99;
  static constexpr size_t kMaxPathLength = 260;
  static constexpr long kMaxDays = 36500;
  // The first user id handed out is one above this.
  static constexpr int32_t kFirstUserCount = 1000000000;

  UserOperations(CRegFuncSrvr& store, ConsoleIo io);

  // Runs the user operation the command line names. kExitDone when it was carried out,
  // kExitFailed when it was refused or failed, kExitUsage for malformed arguments; the reason is
  // written to the error stream.
  [[nodiscard]] int Run(const CommandLine& line);

private:
  // The arguments of "-adduser", "-updateuser" and "-copyuser", checked.
  struct AccountArgs {
    std::string domain;
    std::string user;
    std::string destinationDomain;  // "-copyuser" only
    std::string newUser;            // "-copyuser" only
    std::optional<std::string> password;
    std::optional<std::string> home;
    long days = 0;
  };

  [[nodiscard]] int RunAccount(const CommandLine& line, AppSwitch kind);
  [[nodiscard]] int RunChange(const CommandLine& line, AppSwitch kind);
  [[nodiscard]] int ParseAccountArgs(const CommandLine& line, AppSwitch kind, AccountArgs& args);
  // Reads the password of a "-" argument from the input stream.
  [[nodiscard]] bool ReadPassword(std::string& password);
  // The domain of that name, loaded; false with the reason written when it is missing (and
  // logged when it cannot be loaded, or with `logMissing` when there is none).
  [[nodiscard]] bool LoadDomainByName(const std::string& name, CSDomain& domain, const char* missingText,
                                      bool logMissing = false);
  // The id of the domain's user of exactly that name, or -1.
  [[nodiscard]] long FindUser(uint32_t domainId, const std::string& name);
  // A user id no user of the store has yet, above "UserCnt".
  [[nodiscard]] int32_t NewUserId(uint32_t domainId);
  [[nodiscard]] bool ChangeLoadedUser(AppSwitch kind, const CommandLine& line, CSUser& user);
  void AnnounceChange();

  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Usage(AppSwitch kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

  CRegFuncSrvr& store_;
  ConsoleIo io_;
};

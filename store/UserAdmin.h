#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class CRegFuncSrvr;
class CSGroup;
class CSUser;
struct CSDomain;

// What an administrative operation came to.
enum class AdminStatus {
  kDone,
  kInvalid,   // a value given is not acceptable; nothing was changed
  kNotFound,  // the domain or the user is missing; nothing was changed
  kFailed,    // refused or not saved; nothing was saved
};

struct AdminResult {
  AdminStatus status = AdminStatus::kDone;
  // What was done or why not, one line.
  std::string message;
  // Done, but something besides failed (the user's folder, the user database); empty otherwise.
  std::string warning;
  int32_t userId = 0;

  [[nodiscard]] bool Done() const { return status == AdminStatus::kDone; }
};

// The account values of an added, updated or copied user. What is not given is kept (or, for a
// new user, left empty; the home folder then is the domain's root folder plus the user's name).
struct AccountRequest {
  std::string domain;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> home;  // absolute
  long daysValid = 0;               // removed after that many days; 0: no removal date
};

// The user operations of an administrator on the store, for the command line and the dialogs.
// Each asks a running service to save its files first and, when it changes something, reads,
// changes and saves the configuration in one step under the store's lock between processes
// (CRegFuncSrvr::UpdateConfig), so that operations of several processes at once never lose a
// record or hand out one id twice; then it sets "dbr" so that running processes reload.
class UserAdmin {
public:
  // Rights of the folder a new user gets.
  static constexpr const char* kDefaultRights = "RWAD-LCRI";
  static constexpr size_t kMaxNameLength = 100;
  static constexpr size_t kMaxPasswordLength = 99;
  static constexpr size_t kMaxPathLength = 260;
  static constexpr long kMaxDays = 36500;
  // The first user id handed out is one above this.
  static constexpr int32_t kFirstUserCount = 1000000000;

  explicit UserAdmin(CRegFuncSrvr& store);

  // Adds the user, or updates the domain's user of that name: the password, the removal date and
  // the rights on the home folder given; a new user also gets a new id and that folder as home.
  // The folder is made when missing.
  AdminResult SaveAccount(const AccountRequest& request);
  // Copies the domain's user `user` to the user `copy.user` of domain `copy.domain`, with the
  // values of `copy` applied as SaveAccount applies them. Refused when that user exists.
  AdminResult CopyUser(std::string_view domain, std::string_view user, const AccountRequest& copy);
  AdminResult DeleteUser(std::string_view domain, std::string_view user);
  AdminResult SetUserDisabled(std::string_view domain, std::string_view user, bool disabled);
  // The file of the user's public keys (at most kMaxPathLength characters).
  AdminResult SetKeyFile(std::string_view domain, std::string_view user, std::string_view path);
  // One-time codes: no code pending; the pending code (or a new one) mailed again; a code
  // required at logins from now on for that many days (1 to kMaxDays, else refused).
  AdminResult ResetOneTimeCode(std::string_view domain, std::string_view user);
  AdminResult ResendOneTimeCode(std::string_view domain, std::string_view user);
  AdminResult RequireOneTimeCode(std::string_view domain, std::string_view user, long days);
  // A change of the user that lacks its value: kNotFound as any change when the domain or the
  // user is missing, else kFailed with `reason`. Nothing is changed.
  AdminResult RefuseChange(std::string_view domain, std::string_view user, std::string_view reason);

  // ---- Record operations of the dialogs (file UserAdminRecords.cpp)

  // Ids of new and copied records: "UserCnt" + 1 (`firstCount` + 1 when no count is stored),
  // then every 100th above it, at most kIdProbes ids.
  static constexpr int kIdProbes = 999;
  // The first of those ids that `taken` does not hold; 0 when none is free.
  [[nodiscard]] static int32_t FreeRecordId(int64_t count,
                                            const std::function<bool(int32_t)>& taken);
  // Saves `user` as a new record of its domain under a free id ("cd" now, "UserCnt" the id):
  // "Error generating user id number..." when none is free; with `uniqueName`, "Username already
  // exists..." when the domain has a user of that name (regardless of case with its "DNC").
  AdminResult AddUser(CSUser& user, int32_t firstCount, bool uniqueName);
  // Saves an edited user; removes one.
  AdminResult SaveUser(const CSUser& user);
  AdminResult DeleteUser(const CSUser& user);
  // The same for groups, which share the id counter with users.
  AdminResult AddGroup(CSGroup& group, int32_t firstCount);
  AdminResult SaveGroup(const CSGroup& group);
  AdminResult DeleteGroup(int32_t groupId);

private:
  // Asks the service to save and connects the user database; a warning when it cannot be reached.
  [[nodiscard]] std::string Prepare();
  // Runs `edit` under UpdateConfig; the result of `edit`, or kFailed when the lock could not be
  // had or the save failed. Announces the change when done.
  AdminResult Update(const std::function<AdminResult()>& edit);
  // Loads the domain of that name; false with the result set when it is missing.
  bool LoadDomainByName(std::string_view name, CSDomain& domain, const char* missingText,
                        bool logMissing, AdminResult& result);
  // The id of the domain's user of exactly that name, or -1.
  [[nodiscard]] long FindUser(uint32_t domainId, std::string_view name);
  // A user id no user of the store has yet, above "UserCnt"; 0 when none is left.
  [[nodiscard]] int32_t NewUserId(uint32_t domainId);
  // Loads the named user, changes it with `change` (false: refused with `refusal`) and saves it.
  AdminResult ChangeUser(std::string_view domain, std::string_view user,
                         const std::function<bool(CSUser&)>& change,
                         std::string_view refusal = "the user could not be changed");
  // Applies the account values to `user` of domain `target`; false with the result set.
  bool ApplyAccount(const AccountRequest& request, const CSDomain& target, bool add, CSUser& user,
                    std::string& folder, AdminResult& result);
  // Checks the account values; kDone when they may be used.
  [[nodiscard]] static AdminResult CheckAccount(const AccountRequest& request);

  CRegFuncSrvr& store_;
};

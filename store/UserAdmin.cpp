/*
 * Carries out account administration by domain and user name: adding, updating, copying, deleting
 * and changing single settings. Requests are checked first where they have limits; the edit then
 * runs as a callback inside one UpdateConfig of the store, which finds the domain and user and
 * saves the record. Update merges the outcome of the edit and of the save into one result and
 * raises the reload flag only when both succeeded. Home folders are made after that, and trouble
 * with them is only a warning.
 */
#include "store/UserAdmin.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "accounts/UserNames.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kUserCount = "UserCnt";

// An empty folder stays empty, so a missing path never turns into "/".
std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// Seconds since 1970 plus whole days, as the 32-bit time the records keep.
int32_t DaysFromNow(long days) {
  // Widened to 64 bits before multiplying, so many days cannot overflow: 30 days add 2592000
  // seconds.
  const int64_t when =
      static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(days) * 86400;
  // A date beyond the 32-bit range is held at the largest value instead of wrapping to a negative
  // time.
  return static_cast<int32_t>(std::min<int64_t>(when, INT32_MAX));
}

AdminResult Result(AdminStatus status, std::string message) {
  AdminResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

std::string Quoted(std::string_view text) {
  return " (\"" + std::string(text) + "\")";
}

// Warnings are joined with "; ", so one about the database and one about the folder can both reach
// the caller.
void AddWarning(AdminResult& result, const std::string& warning) {
  if (warning.empty()) return;
  if (!result.warning.empty()) result.warning += "; ";
  result.warning += warning;
}

// The folder is made after the save, outside the store's lock.
void MakeHomeFolder(const std::string& folder, AdminResult& result) {
  // A failure below leaves the status as it is, because the account has been saved by then.
  if (!result.Done() || folder.empty()) return;
  std::error_code ec;
  // Both calls share `ec`, and create_directories sets it anew, so what is reported is the outcome
  // of the last call made.
  if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
  if (ec) AddWarning(result, "the folder " + folder + " could not be made: " + ec.message());
}

}  // namespace

UserAdmin::UserAdmin(CRegFuncSrvr& store) : store_(store) {}

std::string UserAdmin::Prepare() {
  (void)store_.RequestServiceFlush();
  // The database is only tried when the setting is on. Failing to reach it gives a warning text,
  // not a failed result, and the edit goes ahead.
  if (store_.ReadInt(kGlobal, "odbc", 0) == 0 || store_.InitUserDatabase()) return {};
  return "the user database cannot be reached, users are kept in the configuration file: " +
         store_.DatabaseError();
}

// Edits report through their AdminResult; one that is not done makes the callback return false and
// keeps its own message. `ran` tells apart the two ways UpdateConfig can fail after that.
AdminResult UserAdmin::Update(const std::function<AdminResult()>& edit) {
  const std::string warning = Prepare();
  AdminResult result;
  bool ran = false;
  const bool saved = store_.UpdateConfig([&] {
    ran = true;
    result = edit();
    return result.Done();
  });
  // A default result counts as done, so this also catches the case where the callback never ran.
  if (result.Done() && !saved) {
    result =
        Result(AdminStatus::kFailed, std::string(ran ? "the configuration could not be saved: "
                                                     : "the configuration could not be locked: ") +
                                         store_.LastFileError());
  }
  if (result.Done()) (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  // Added last, since the assignment above replaces the whole result and would drop an earlier
  // warning.
  AddWarning(result, warning);
  return result;
}

// Fails in two ways with the same status: no domain has the name, which is logged only with
// `logMissing`, or its record cannot be loaded, which is always logged. Domain id 0 is accepted,
// whereas callers take only user ids above 0.
bool UserAdmin::LoadDomainByName(std::string_view name, CSDomain& domain, const char* missingText,
                                 bool logMissing, AdminResult& result) {
  const long id = store_.FindDomainByName(name);
  domain.id = static_cast<uint32_t>(id);
  if (id >= 0 && store_.LoadDomain(domain)) return true;
  if (id >= 0 || logMissing) store_.WriteServerLog(0, missingText);
  result = Result(AdminStatus::kNotFound, missingText + Quoted(name));
  return false;
}

// With the database on, each user of the domain is loaded until a name is exactly equal, so the
// cost grows with the domain. Records that cannot be loaded are passed over.
long UserAdmin::FindUser(uint32_t domainId, std::string_view name) {
  if (!store_.DatabaseOn()) return store_.FindUserInDomain(domainId, name);
  for (const long id : store_.UserIds(domainId)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId);
    if (store_.LoadUser(user) && user.name == name) return id;
  }
  return -1;
}

// Returns the first free id after the counter, or 0 when there is none. With the counter at 41 and
// id 42 taken, the result is 43. The counter itself is written by ApplyAccount, after the user is
// saved.
int32_t UserAdmin::NewUserId(uint32_t domainId) {
  int32_t count = store_.ReadInt(kGlobal, kUserCount, 0);
  if (count == 0) count = kFirstUserCount;
  // An id that a record holds already would overwrite that user.
  for (int32_t id = count + 1; id > 0 && id < INT32_MAX; ++id) {
    CSUser probe;
    probe.id = id;
    probe.domainId = static_cast<int32_t>(domainId);
    if (!store_.HasUser(probe)) return id;
  }
  return 0;
}

// Needs neither the store nor a lock, so a bad request is turned away before anything is touched.
AdminResult UserAdmin::CheckAccount(const AccountRequest& request) {
  if (request.user.empty() || request.user.size() > kMaxNameLength) {
    return Result(AdminStatus::kInvalid,
                  "a user name is 1 to " + std::to_string(kMaxNameLength) + " characters long");
  }
  if (request.daysValid < 0 || request.daysValid > kMaxDays) {
    return Result(AdminStatus::kInvalid,
                  "days valid must be a whole number from 0 to " + std::to_string(kMaxDays));
  }
  if (request.home) {
    if (request.home->empty() || request.home->front() != '/') {
      return Result(AdminStatus::kInvalid, "the home folder must be an absolute path");
    }
    // Measured with the slash that will be stored: "/srv/a" counts as 7 characters.
    if (WithTrailingSlash(*request.home).size() > kMaxPathLength) {
      return Result(AdminStatus::kInvalid, "the home folder is longer than " +
                                               std::to_string(kMaxPathLength) + " characters");
    }
  } else if (!IsFolderName(request.user)) {
    return Result(AdminStatus::kInvalid,
                  "the user name is used as a folder name and must not hold \"/\", \"\\\" or be "
                  "\".\" or \"..\"");
  }
  if (request.password && request.password->size() > kMaxPasswordLength) {
    return Result(AdminStatus::kInvalid, "the password is longer than " +
                                             std::to_string(kMaxPasswordLength) + " characters");
  }
  return {};
}

// Fills in and saves `user`, which is blank, loaded for an update, or the source record of a copy.
// Fields not set here keep what they held, so a copy carries over the rest of its source. `folder`
// is handed back for MakeHomeFolder.
bool UserAdmin::ApplyAccount(const AccountRequest& request, const CSDomain& target, bool add,
                             CSUser& user, std::string& folder, AdminResult& result) {
  if (request.home) {
    folder = WithTrailingSlash(*request.home);
  } else {
    if (target.baseFolder.empty()) {
      result = Result(AdminStatus::kFailed, "the domain has no root folder; give a home folder");
      return false;
    }
    // Base "/srv" and user "u1" give "/srv/u1/". The length can only be checked here, as the base
    // is not known before the domain is loaded.
    folder = WithTrailingSlash(target.baseFolder) + request.user + "/";
    if (folder.size() > kMaxPathLength) {
      result = Result(AdminStatus::kFailed, "the home folder would be longer than " +
                                                std::to_string(kMaxPathLength) + " characters");
      return false;
    }
  }
  if (!user.SetPermission(folder, kDefaultRights)) {
    result = Result(AdminStatus::kFailed, "the user has the most folder rules already");
    return false;
  }
  // An update keeps a home that is already set: a user with home "/a/" who is given "/b/" gets
  // rights on "/b/" but still has "/a/" as home.
  if (add || user.home.empty()) user.home = folder;
  user.name = request.user;
  // Without a password in the request the record's own stays, which for a copy is the source
  // user's.
  if (request.password) user.password = *request.password;
  user.domainId = static_cast<int32_t>(target.id);
  // 0 days leaves the removal date alone; it does not clear one set earlier.
  if (request.daysValid > 0) user.removeOn = DaysFromNow(request.daysValid);
  if (add) {
    // Replaces whatever id the record had; for a copy that is the source's, and saving under it
    // would hit the wrong user.
    user.id = NewUserId(target.id);
    if (user.id == 0) {
      result = Result(AdminStatus::kFailed, "no user id is left");
      return false;
    }
    user.created = static_cast<int32_t>(std::time(nullptr));
  }
  // The user goes first and the counter after it, for additions only. Should the counter lag
  // behind, NewUserId still skips the ids in use.
  if (!store_.SaveUser(user) || (add && !store_.WriteInt(kGlobal, kUserCount, user.id))) {
    result = Result(AdminStatus::kFailed, "the user could not be saved");
    return false;
  }
  result = Result(AdminStatus::kDone, std::string(add ? "Added" : "Updated") + " user \"" +
                                          user.name + "\" (id " + std::to_string(user.id) +
                                          ") of domain \"" + target.name + "\", folder " + folder);
  result.userId = user.id;
  return true;
}

AdminResult UserAdmin::SaveAccount(const AccountRequest& request) {
  if (AdminResult checked = CheckAccount(request); !checked.Done()) return checked;
  std::string folder;
  AdminResult result = Update([&] {
    AdminResult edit;
    CSDomain domain;
    if (!LoadDomainByName(request.domain, domain, "Can't find domain...", false, edit)) return edit;
    CSUser user;
    bool add = true;
    // An existing name turns the request into an update. If that record cannot be loaded, it is
    // reset and added as a new user with a new id.
    if (const long existing = FindUser(domain.id, request.user); existing > 0) {
      user.id = static_cast<int32_t>(existing);
      user.domainId = static_cast<int32_t>(domain.id);
      add = !store_.LoadUser(user);
      if (add) user.Reset();
    }
    (void)ApplyAccount(request, domain, add, user, folder, edit);
    return edit;
  });
  // Called on failure too; it does nothing unless the result is done.
  MakeHomeFolder(folder, result);
  return result;
}

// Loads the source user, then lets ApplyAccount rename the record and move it to the destination
// domain. Both may be the same domain if the new name is free.
AdminResult UserAdmin::CopyUser(std::string_view domain, std::string_view user,
                                const AccountRequest& copy) {
  if (AdminResult checked = CheckAccount(copy); !checked.Done()) return checked;
  std::string folder;
  AdminResult result = Update([&] {
    AdminResult edit;
    CSDomain source;
    if (!LoadDomainByName(domain, source, "Can't find domain...", false, edit)) return edit;
    CSUser record;
    const long existing = FindUser(source.id, user);
    record.id = static_cast<int32_t>(existing);
    record.domainId = static_cast<int32_t>(source.id);
    // The id is tested first, so the -1 of an unknown user, already put into the record, is never
    // used for loading.
    if (existing <= 0 || !store_.LoadUser(record)) {
      store_.WriteServerLog(0, "Can't find copy user...");
      return Result(AdminStatus::kNotFound, "Can't find copy user..." + Quoted(user));
    }
    CSDomain destination;
    if (!LoadDomainByName(copy.domain, destination, "Can't find destination domain...", true, edit))
      return edit;
    // Unlike SaveAccount, a name already in use is refused rather than updated.
    if (FindUser(destination.id, copy.user) > 0) {
      store_.WriteServerLog(0, "User exists in destination domain...");
      return Result(AdminStatus::kFailed,
                    "User exists in destination domain..." + Quoted(copy.user));
    }
    (void)ApplyAccount(copy, destination, true, record, folder, edit);
    return edit;
  });
  MakeHomeFolder(folder, result);
  return result;
}

// `change` receives a record with only the ids filled in, and must load and save it itself when it
// needs more. Returning false fails the whole edit with `refusal` as the message.
AdminResult UserAdmin::ChangeUser(std::string_view domain, std::string_view user,
                                  const std::function<bool(CSUser&)>& change,
                                  std::string_view refusal) {
  return Update([&] {
    AdminResult edit;
    CSDomain loaded;
    if (!LoadDomainByName(domain, loaded, "Can't find domain...", false, edit)) return edit;
    const long id = FindUser(loaded.id, user);
    if (id <= 0) return Result(AdminStatus::kNotFound, "Can't find user..." + Quoted(user));
    CSUser record;
    record.id = static_cast<int32_t>(id);
    record.domainId = static_cast<int32_t>(loaded.id);
    if (!change(record)) return Result(AdminStatus::kFailed, std::string(refusal));
    edit.userId = record.id;
    return edit;
  });
}

AdminResult UserAdmin::DeleteUser(std::string_view domain, std::string_view user) {
  // Deletion works from the ids alone, so nothing is loaded.
  return ChangeUser(domain, user, [this](CSUser& record) { return store_.DeleteUser(record); });
}

AdminResult UserAdmin::SetUserDisabled(std::string_view domain, std::string_view user,
                                       bool disabled) {
  return ChangeUser(domain, user, [&](CSUser& record) {
    // Loaded first because SaveUser takes the whole record; saving it with only the ids set would
    // pass default values for everything else.
    if (!store_.LoadUser(record)) return false;
    record.disabled = disabled ? 1 : 0;
    return store_.SaveUser(record);
  });
}

AdminResult UserAdmin::SetKeyFile(std::string_view domain, std::string_view user,
                                  std::string_view path) {
  // Only the length is checked; an empty path is accepted and replaces the stored one.
  if (path.size() > kMaxPathLength) {
    return Result(AdminStatus::kInvalid, "the key file path is longer than " +
                                             std::to_string(kMaxPathLength) + " characters");
  }
  return ChangeUser(domain, user, [&](CSUser& record) {
    if (!store_.LoadUser(record)) return false;
    record.keyFile = std::string(path);
    return store_.SaveUser(record);
  });
}

AdminResult UserAdmin::ResetOneTimeCode(std::string_view domain, std::string_view user) {
  return ChangeUser(domain, user, [&](CSUser& record) {
    if (!store_.LoadUser(record)) return false;
    record.otpTime = 0;
    return store_.SaveUser(record);
  });
}

AdminResult UserAdmin::ResendOneTimeCode(std::string_view domain, std::string_view user) {
  return ChangeUser(domain, user, [&](CSUser& record) {
    // Only a return of exactly 1 counts as sent; any other value becomes a refusal.
    return store_.LoadUser(record) && store_.SendOneTimePassword(record, 0, 0, true) == 1;
  });
}

AdminResult UserAdmin::RequireOneTimeCode(std::string_view domain, std::string_view user,
                                          long days) {
  // 0 is refused here, whereas in an account request it means no change of date.
  if (days < 1 || days > kMaxDays) {
    return Result(AdminStatus::kFailed,
                  "days must be a whole number from 1 to " + std::to_string(kMaxDays));
  }
  return ChangeUser(domain, user, [&](CSUser& record) {
    if (!store_.LoadUser(record)) return false;
    // 7 days set the time to now plus 604800 seconds, within the 32-bit limit.
    record.otpTime = DaysFromNow(days);
    return store_.SaveUser(record);
  });
}

// The names are still looked up, so an unknown domain or user is reported as not found; otherwise
// `reason` comes back as the failure. Nothing is saved and the reload flag stays untouched.
AdminResult UserAdmin::RefuseChange(std::string_view domain, std::string_view user,
                                    std::string_view reason) {
  return ChangeUser(
      domain, user, [](CSUser&) { return false; }, reason);
}

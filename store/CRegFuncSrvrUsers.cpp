// User records in the configuration store: Domains\<d>\Users\<u> with its "Perms" and "UAccess"
// lists (the login values "llg", "tlg" and "otp2" in the statistics file), or the user database
// when it is on.
#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "accounts/UserNames.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

// Stale list values after the last entry are cleared up to this number.
constexpr size_t kListLimit = 200;

std::string UsersPrefix(int64_t domainId) { return "Domains\\" + std::to_string(domainId) + "\\Users"; }

// Domain 3 and user 17 give "Domains\3\Users\17"; the lists of the record are sections below it.
std::string UserSection(int64_t domainId, int64_t id) {
  return UsersPrefix(domainId) + "\\" + std::to_string(id);
}

std::string UserSection(const CSUser& user) {
  return UserSection(user.domainId, user.id);
}

// The values each group of CRegFuncSrvr::UserFields names.
std::vector<std::string_view> FieldNames(unsigned fields, const CSUser& user) {
  std::vector<std::string_view> names;
  if (fields & CRegFuncSrvr::kUserLoginCount) names.insert(names.end(), {"tlg", "llg"});
  if (fields & CRegFuncSrvr::kUserLockOut) {
    names.insert(names.end(), {"LO3", "LO5"});
    // Under kUserLockOut a disabled flag of 0 is left out of the names, so saving a lock-out can
    // raise the stored "Dis" but does not clear it. Clearing takes kUserDisabled, which names
    // "Dis" whatever its value.
    if (user.disabled != 0) names.emplace_back("Dis");
  }
  if (fields & CRegFuncSrvr::kUserPassword) names.insert(names.end(), {"Pass", "DtPw", "PwD"});
  if (fields & CRegFuncSrvr::kUserOneTimeCode) names.insert(names.end(), {"otp4", "otp2"});
  if (fields & CRegFuncSrvr::kUserDisabled) names.emplace_back("Dis");
  return names;
}

// Copies the values of `fields` from one record to another.
void CopyFields(const CSUser& from, unsigned fields, CSUser& to) {
  // The names are chosen by the source record, so a "Dis" that FieldNames leaves out keeps the
  // value the target already has.
  for (const std::string_view name : FieldNames(fields, from)) {
    if (name == "Pass") {
      to.password = from.password;
    } else if (name == "otp4") {
      to.otpCode = from.otpCode;
    } else {
      // The result is used without a null test: a name added to FieldNames must be a number field
      // of CSUser or get its own branch above.
      const CSUser::NumberField* f = from.FindNumberField(name);
      to.*(f->field) = from.*(f->field);
    }
  }
}

// Whether the time has passed: both convert to calendar times and now is later.
bool HasPassed(int32_t stored, std::time_t now) {
  const std::time_t then = stored;
  std::tm calendar{};
  if (localtime_r(&then, &calendar) == nullptr || localtime_r(&now, &calendar) == nullptr) return false;
  // Equal times have not passed yet: a stored 1000 counts as passed from 1001 on.
  return now > then;
}

}  // namespace

// A non-zero "Id" is what makes a record exist; a missing section or value reads as 0. Other
// values left in the section do not count.
bool CRegFuncSrvr::UserExists(const CSUser& user) { return ReadInt(UserSection(user), "Id", 0) != 0; }

bool CRegFuncSrvr::HasUser(const CSUser& user) {
  if (!DatabaseOn()) return UserExists(user);
  // LoadUser overwrites the record it is given, so the test runs on a probe that carries just the
  // two ids.
  CSUser probe;
  probe.id = user.id;
  probe.domainId = user.domainId;
  return LoadUser(probe);
}

bool CRegFuncSrvr::LoadUser(CSUser& user) {
  // recordLock_ is taken before fileLock_, here and in the other record methods; keep that order,
  // or two threads can block each other. Both are taken again by the same thread further down, for
  // instance in ReadInt, so both must stay recursive.
  std::scoped_lock recordLock(recordLock_);
  if (DatabaseOn()) return DbLoadUser(user);
  const std::string section = UserSection(user);
  std::string password;
  std::string code;
  {
    // One consistent view of the files for the whole record.
    std::scoped_lock fileLock(fileLock_);
    if (ReadInt(section, "Id", 0) == 0) {
      // A zero id marks the record as not found; the other fields keep what the caller had in
      // them.
      user.id = 0;
      return false;
    }
    // f.stats picks the file: number fields marked with it come from the statistics file, the
    // others from the configuration.
    for (const CSUser::NumberField& f : CSUser::NumberFields()) user.*(f.field) = ReadInt(section, f.name, 0, f.stats);
    for (const CSUser::Int64Field& f : CSUser::Int64Fields()) user.*(f.field) = ReadSubInt64(section, "", f.name);
    for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) {
      // Read as 64 bits and then narrowed, because ReadInt would clamp: a stored 3000000000 would
      // come back as 2147483647.
      user.*(f.field) = static_cast<uint32_t>(ReadSubInt64(section, "", f.name));
    }
    for (const CSUser::TextField& f : CSUser::TextFields()) user.*(f.field) = ReadStringWhole(section, f.name);
    // After a load otpAddress holds a value even when the stored text is empty, unlike otpCode,
    // which is reset in that case.
    user.otpAddress = ReadStringWhole(section, "otp3");
    code = ReadStringWhole(section, "otp4");
    password = ReadStringWhole(section, "Pass");
    user.ClearPermissions();
    const std::string perms = section + "\\Perms";
    for (size_t i = 0; i < CSBase::kMaxPermissions; ++i) {
      // The list ends at the first text AddPermission refuses, or after kMaxPermissions entries.
      if (!user.AddPermission(ReadStringWhole(perms, std::to_string(i)))) break;
    }
    // A legacy "Access" list is read while it exists; the next save moves it to "UAccess".
    user.addressRules.RemoveAll();
    // The first entry alone decides: a non-empty "0" in the legacy list makes the whole load use
    // it and ignore "UAccess".
    const bool legacy = !ReadStringWhole(section + "\\Access", "0").empty();
    const std::string rules = section + (legacy ? "\\Access" : "\\UAccess");
    for (size_t i = 0;; ++i) {
      const std::string rule = ReadStringWhole(rules, std::to_string(i));
      // The rules have no fixed count, so the first empty or missing number ends them; a gap would
      // hide all rules after it.
      if (rule.empty()) break;
      user.addressRules.AddEntry(rule);
    }
  }
  // Password and code are decrypted after the block above has released its hold on the file lock.
  DecryptValue(password);
  user.password = std::move(password);
  if (code.empty()) {
    user.otpCode.reset();
  } else {
    DecryptValue(code);
    user.otpCode = std::move(code);
  }
  return true;
}

// Checks every text of the record before anything is written, so that a refused one does not leave
// a half-written record. On success `password` and `code` hold the encrypted forms that
// WriteUserValue stores; a missing code is treated as empty text.
bool CRegFuncSrvr::CanStoreUser(const CSUser& user, std::string& password, std::string& code) {
  for (const CSUser::TextField& f : CSUser::TextFields()) {
    if (!StoreFile::CanHold(user.*(f.field))) return false;
  }
  if (user.otpAddress && !StoreFile::CanHold(*user.otpAddress)) return false;
  for (const std::string& entry : user.Permissions()) {
    if (!StoreFile::CanHold(entry)) return false;
  }
  for (int i = 0; i < user.addressRules.EntryCount(); ++i) {
    const std::string* rule = user.addressRules.EntryText(i);
    // EntryText can give null for an entry, which has no text to check.
    if (rule != nullptr && !StoreFile::CanHold(*rule)) return false;
  }
  password = user.password;
  code = user.otpCode.value_or("");
  return EncryptValue(password) && EncryptValue(code);
}

bool CRegFuncSrvr::WriteUserValue(const std::string& section, const CSUser& user, std::string_view name,
                                  const std::string& password, const std::string& code) {
  if (name == "Pass") return WriteString(section, name, password);
  if (name == "otp4") return WriteString(section, name, code);
  // The field itself knows its file, so login counters go to the statistics without the caller
  // asking. A name that is neither a secret nor a number field writes nothing and gives false.
  if (const CSUser::NumberField* f = user.FindNumberField(name); f != nullptr) {
    return WriteInt(section, name, user.*(f->field), f->stats);
  }
  return false;
}

bool CRegFuncSrvr::SaveUser(const CSUser& user) {
  std::scoped_lock recordLock(recordLock_);
  if (DatabaseOn()) return DbSaveUser(user);
  std::string password;
  std::string code;
  // The check and the encryption come before the first write; lastFileError_ is shared, so it is
  // set under the file lock.
  if (!opened_ || !CanStoreUser(user, password, code)) {
    std::scoped_lock fileLock(fileLock_);
    lastFileError_ = "Can't store user " + user.name + ": a text or a secret value cannot be stored";
    return false;
  }
  const std::string section = UserSection(user);
  std::scoped_lock fileLock(fileLock_);
  bool ok = true;
  // The write stands left of "&& ok" so that it runs even after an earlier one has failed; one bad
  // value does not keep the rest from being stored, and the result is still false.
  for (const CSUser::NumberField& f : CSUser::NumberFields()) ok = WriteUserValue(section, user, f.name, password, code) && ok;
  for (const CSUser::Int64Field& f : CSUser::Int64Fields()) ok = WriteSubInt64(section, "", f.name, user.*(f.field)) && ok;
  for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) {
    ok = WriteSubInt64(section, "", f.name, user.*(f.field)) && ok;
  }
  for (const CSUser::TextField& f : CSUser::TextFields()) ok = WriteString(section, f.name, user.*(f.field)) && ok;
  // An otpAddress or otpCode without a value leaves the stored one as it is.
  if (user.otpAddress) ok = WriteString(section, "otp3", *user.otpAddress) && ok;
  if (user.otpCode) ok = WriteUserValue(section, user, "otp4", password, code) && ok;
  ok = WriteUserValue(section, user, "Pass", password, code) && ok;

  // A list: its entries as "0", "1", ...; the values a longer list left behind are removed.
  const auto writeList = [&](const std::string& list, const std::vector<std::string>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) ok = WriteString(list, std::to_string(i), entries[i]) && ok;
    // With five stored entries and two new ones, "0" and "1" are overwritten, "2" to "4" are
    // removed and the empty "5" ends the loop.
    for (size_t i = entries.size(); i < kListLimit; ++i) {
      if (ReadStringWhole(list, std::to_string(i)).empty()) break;
      // Given a name, DeleteSection drops this one value and not the whole list.
      DeleteSection(list, std::to_string(i));
    }
  };
  writeList(section + "\\Perms", user.Permissions());
  // The legacy list has to go, because LoadUser would go on preferring it to the "UAccess" written
  // below.
  if (!ReadStringWhole(section + "\\Access", "0").empty()) DeleteSection(section + "\\Access");
  std::vector<std::string> rules;
  for (int i = 0; i < user.addressRules.EntryCount(); ++i) {
    // Empty rules are skipped and the rest numbered without gaps, since LoadUser stops at the
    // first empty value.
    if (const std::string* rule = user.addressRules.EntryText(i); rule != nullptr && !rule->empty()) {
      rules.push_back(*rule);
    }
  }
  writeList(section + "\\UAccess", rules);
  return ok;
}

bool CRegFuncSrvr::DeleteUser(const CSUser& user) {
  std::scoped_lock recordLock(recordLock_);
  if (DatabaseOn()) return DbDeleteUser(user);
  // Read before the deletion, which removes the "Id" it depends on. The subtree is dropped either
  // way, so leftovers without an "Id" go too, though the result is then false.
  const bool existed = UserExists(user);
  return DeleteSubtree(UserSection(user)) && existed;
}

// Stores the named groups of values and leaves the rest of the stored record alone. With the
// database on, the values are copied into a freshly loaded record, which is then saved whole.
bool CRegFuncSrvr::SaveUserFields(const CSUser& user, unsigned fields) {
  std::scoped_lock recordLock(recordLock_);
  if (DatabaseOn())
    return DbChangeUser(user, [&](CSUser& stored) { CopyFields(user, fields, stored); });
  if (!UserExists(user)) return false;
  std::string password;
  std::string code;
  // The whole record is checked, not just the chosen fields: a text that cannot be held makes even
  // a login count fail.
  if (!CanStoreUser(user, password, code)) return false;
  const std::string section = UserSection(user);
  std::scoped_lock fileLock(fileLock_);
  bool ok = true;
  for (const std::string_view name : FieldNames(fields, user)) ok = WriteUserValue(section, user, name, password, code) && ok;
  return ok;
}

// Counts from the stored number, not from the caller's, which may be old: with 41 stored and 7 in
// `user`, both end up at 42. The lock spans reading and writing, so two logins at once cannot lose
// a count; SaveUserFields takes it again.
bool CRegFuncSrvr::RecordLogin(CSUser& user) {
  std::scoped_lock recordLock(recordLock_);
  const auto count = [&](CSUser& stored) {
    stored.loginCount += 1;
    stored.lastLogin = static_cast<int32_t>(Now());
    CopyFields(stored, kUserLoginCount, user);
  };
  if (DatabaseOn()) return DbChangeUser(user, count);
  if (!UserExists(user)) return false;
  CSUser stored;
  stored.loginCount = ReadInt(UserSection(user), "tlg", 0, true);
  count(stored);
  return SaveUserFields(user, kUserLoginCount);
}

bool CRegFuncSrvr::DbChangeUser(const CSUser& user,
                                const std::function<void(CSUser& stored)>& change) {
  // Load, change and save run as one step under the save lock, so a change made to the record in
  // between is not overwritten.
  return UnderSaveLock([&] {
    CSUser stored;
    stored.id = user.id;
    stored.domainId = user.domainId;
    if (!DbLoadUser(stored)) return false;
    change(stored);
    return DbSaveUser(stored);
  });
}

std::vector<long> CRegFuncSrvr::UserIds(uint32_t domainId) {
  if (!DatabaseOn()) return RecordIds(UsersPrefix(domainId));
  std::vector<long> ids;
  DbUserCursor cursor;
  for (uint32_t id = FirstDbUserId(domainId, cursor); id != 0; id = NextDbUserId(cursor)) ids.push_back(id);
  return ids;
}

// Gives the id of the first user that matches, -14 when that user's disabled flag is 1, or 0 when
// none matches. The first match decides: a later user of the same name is not tried.
long CRegFuncSrvr::FindUserId(uint32_t domainId, std::string_view name, bool ignoreCase) {
  if (DatabaseOn()) return FindDbUserId(domainId, name, ignoreCase);
  std::scoped_lock loginLock(loginLock_);
  for (const long id : UserIdsNamed(domainId, name)) {
    CSUser user;
    if (!LoadNamedUser(domainId, id, name, ignoreCase, user)) continue;
    return user.disabled == 1 ? -14 : id;
  }
  return 0;
}

std::vector<long> CRegFuncSrvr::UserIdsNamed(uint32_t domainId, std::string_view name) {
  std::scoped_lock lock(fileLock_);
  if (!opened_) return {};
  // The index is tied to a generation of the configuration. Store carries it along with single
  // values; after any other change it no longer follows and is rebuilt here.
  if (!userNames_.Follows(config_.Generation()))
    userNames_.Rebuild(config_.Ini(), config_.Generation());
  // By the place of each record in the file, as a walk of the sections meets them.
  std::vector<std::pair<int, long>> found;
  for (const int32_t id : userNames_.Candidates(domainId, name)) {
    // A candidate whose section is not in the file is dropped.
    if (const int at = config_.Ini().FindSection(UserSection(domainId, id)); at >= 0)
      found.emplace_back(at, id);
  }
  // Pairs sort by position first, so of two users with one name the one earlier in the file wins,
  // even if its id is higher.
  std::sort(found.begin(), found.end());
  std::vector<long> ids;
  for (const auto& [at, id] : found) ids.push_back(id);
  return ids;
}

long CRegFuncSrvr::FindDbUserId(uint32_t domainId, std::string_view name, bool ignoreCase) {
  std::scoped_lock loginLock(loginLock_);
  DbUserCursor cursor;
  // There is no name index for the database: each user of the domain is loaded in turn until one
  // matches. The results mean the same as in FindUserId.
  for (uint32_t id = FirstDbUserId(domainId, cursor); id != 0; id = NextDbUserId(cursor)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId);
    if (!DbLoadUser(user) || !SameUserName(user.name, name, ignoreCase)) continue;
    return user.disabled == 1 ? -14 : static_cast<long>(id);
  }
  return 0;
}

// The name must match exactly, case included, and a disabled user is found like any other. No
// match is -1 here, not the 0 of FindUserId.
long CRegFuncSrvr::FindUserInDomain(uint32_t domainId, std::string_view name) {
  for (const long id : UserIdsNamed(domainId, name)) {
    if (ReadStringWhole(UserSection(domainId, id), "User") == name) return id;
  }
  return -1;
}

bool CRegFuncSrvr::RemoveIfExpired(CSUser& user) {
  // A date of 0 means the user is never removed.
  if (user.removeOn == 0 || !HasPassed(user.removeOn, Now())) return false;
  (void)DeleteUser(user);
  return true;
}

// Sets the flag in the caller's record as well as in the store, where "Dis" is the one value
// written. True means the date has passed, whatever the save returned.
bool CRegFuncSrvr::DisableIfExpired(CSUser& user) {
  if (user.disableOn == 0 || !HasPassed(user.disableOn, Now())) return false;
  user.disabled = 1;
  (void)SaveUserFields(user, kUserDisabled);
  return true;
}

long CRegFuncSrvr::CountAllUsers() {
  long count = 0;
  // RecordIds walks the sections anew for each domain, so the cost grows with domains times
  // sections.
  for (const long domain : RecordIds("Domains")) count += static_cast<long>(RecordIds(UsersPrefix(domain)).size());
  return count;
}

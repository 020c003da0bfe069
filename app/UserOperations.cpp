/*
 * Carries out the user operations of the command line on the store. Run checks the switch and the
 * argument count, then hands over to RunAccount, which adds, updates or copies a whole record, or
 * to RunChange, which deletes a user or alters one setting. Both check their argument values
 * before they touch the store, then ask for a service flush and open the user database, find the
 * domain by name and the user inside it. After a successful change both call AnnounceChange.
 * Refusals go to the error stream through Fail or Usage, whose return values serve as the exit
 * code.
 */
#include "app/UserOperations.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/CRegFuncSrvr.h"
#include "common/CSDomain.h"
#include "common/CSUser.h"
#include "common/MachineRegistry.h"
#include "common/TextEdits.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kUserCount = "UserCnt";
// Limits what ReadPassword collects from input without a line end. It lies well above
// kMaxPasswordLength, so a password of 200 characters is read whole and then refused with the
// message about its length.
constexpr size_t kMaxPasswordInput = 4096;

bool EqualsIgnoringCase(std::string_view a, const char* b) {
  // The lengths are compared first, so "res" does not match "reset" and strncasecmp stays inside
  // the view, which need not end in a null character.
  return a.size() == std::char_traits<char>::length(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// A user name that becomes a folder name must be one path component.
bool IsFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because the set itself holds a null character; built from the literal
  // alone, the view would end after the backslash.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A whole decimal number from 0 to `max`; nothing else.
bool ParseDays(std::string_view text, long max, long& value) {
  // Nine digits give at most 999999999, which fits a 32-bit long, so the sum below cannot
  // overflow. Leading zeros count as digits: "000000007" is 7, but ten digits are refused whatever
  // their value.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// Seconds since 1970 plus whole days, as the 32-bit time the records keep.
int32_t DaysFromNow(long days) {
  // The product is made in 64 bits because the largest span, 36500 days, is 3153600000 seconds and
  // exceeds INT32_MAX by itself. Such a time is cut to INT32_MAX instead of wrapping to a negative
  // one.
  const int64_t when = static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(days) * 86400;
  return static_cast<int32_t>(std::min<int64_t>(when, INT32_MAX));
}

}  // namespace

UserOperations::UserOperations(CRegFuncSrvr& store, ConsoleIo io) : store_(store), io_(io) {}

int UserOperations::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("kestftpserver: ", io_.err);
  std::vfprintf(io_.err, format, args);
  std::fputc('\n', io_.err);
  va_end(args);
  return kExitFailed;
}

int UserOperations::Usage(AppSwitch kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("kestftpserver: ", io_.err);
  std::vfprintf(io_.err, format, args);
  std::fprintf(io_.err, "\nusage: kestftpserver %s\n", ArityOf(kind).usage);
  va_end(args);
  return kExitUsage;
}

int UserOperations::Run(const CommandLine& line) {
  const AppSwitch kind = line.Switch();
  // The argument list may be empty here, so its first element is read after a test.
  if (!IsUserSwitch(kind)) return Fail("not a user operation: %s", line.args.empty() ? "" : line.args[0].c_str());
  const UserSwitchArity arity = ArityOf(kind);
  if (line.ArgCount() < arity.required) return Usage(kind, "too few arguments");
  if (line.ArgCount() > arity.required + arity.optional) return Usage(kind, "too many arguments");
  switch (kind) {
    case AppSwitch::kAddUser:
    case AppSwitch::kUpdateUser:
    case AppSwitch::kCopyUser:
      return RunAccount(line, kind);
    case AppSwitch::kDeleteUser:
    case AppSwitch::kDisableUser:
    case AppSwitch::kEnableUser:
    case AppSwitch::kOneTimePassword:
    case AppSwitch::kPublicKey:
      return RunChange(line, kind);
    case AppSwitch::kNone:
    case AppSwitch::kService:
    case AppSwitch::kStart:
    case AppSwitch::kUninstall:
    case AppSwitch::kUnknown:
      break;
  }
  return kExitFailed;
}

// Reads up to the first newline or the end of input and drops one trailing carriage return, so
// lines ending in CR LF give the same password. An empty line and input over the limit both return
// false.
bool UserOperations::ReadPassword(std::string& password) {
  password.clear();
  int c;
  while ((c = std::fgetc(io_.in)) != EOF && c != '\n') {
    if (password.size() >= kMaxPasswordInput) return false;
    password.push_back(static_cast<char>(c));
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return !password.empty();
}

int UserOperations::ParseAccountArgs(const CommandLine& line, AppSwitch kind, AccountArgs& args) {
  const bool copy = kind == AppSwitch::kCopyUser;
  args.domain = line.Arg(0);
  args.user = line.Arg(1);
  // Index of the optional password; home and days follow it. Without a copy they are arguments 2,
  // 3 and 4, with a copy 4, 5 and 6.
  size_t next = 2;
  if (copy) {
    args.destinationDomain = line.Arg(2);
    args.newUser = line.Arg(3);
    next = 4;
  }
  if (line.HasArg(next)) args.password = line.Arg(next);
  if (line.HasArg(next + 1)) args.home = line.Arg(next + 1);
  const std::string& name = copy ? args.newUser : args.user;
  if (name.empty() || name.size() > kMaxNameLength) {
    return Usage(kind, "a user name is 1 to %zu characters long", kMaxNameLength);
  }
  if (line.HasArg(next + 2) && !ParseDays(line.Arg(next + 2), kMaxDays, args.days)) {
    return Usage(kind, "days valid must be a whole number from 0 to %ld", kMaxDays);
  }
  if (args.home) {
    if (args.home->empty() || args.home->front() != '/') return Usage(kind, "the home folder must be an absolute path");
    // The slash is added before the length test, so a path of 260 characters without one counts as
    // 261 and is refused.
    args.home = WithTrailingSlash(*args.home);
    if (args.home->size() > kMaxPathLength) return Usage(kind, "the home folder is longer than %zu characters", kMaxPathLength);
  } else if (!IsFolderName(name)) {
    // Reached when no home was given: RunAccount then appends the name to the domain's root
    // folder, so a separator or ".." in it would lead elsewhere. With a home given the name is not
    // used in a path.
    return Usage(kind, "the user name is used as a folder name and must not hold \"/\", \"\\\" or be \".\" or \"..\"");
  }
  // Standard input is read after the other arguments have passed, so a malformed call does not
  // wait for a password. ReadPassword replaces the "-" in place, and the length test below covers
  // both sources.
  if (args.password && *args.password == "-" && !ReadPassword(*args.password)) {
    return Usage(kind, "no password was given on standard input");
  }
  if (args.password && args.password->size() > kMaxPasswordLength) {
    return Usage(kind, "the password is longer than %zu characters", kMaxPasswordLength);
  }
  return kExitDone;
}

bool UserOperations::LoadDomainByName(const std::string& name, CSDomain& domain, const char* missingText,
                                      bool logMissing) {
  const long id = store_.FindDomainByName(name);
  if (id < 0) {
    if (logMissing) store_.WriteServerLog(0, missingText);
    Fail("%s (\"%s\")", missingText, name.c_str());
    return false;
  }
  // LoadDomain receives no other key than this object, so the id goes in first.
  domain.id = static_cast<uint32_t>(id);
  if (!store_.LoadDomain(domain)) {
    store_.WriteServerLog(0, missingText);
    Fail("%s (\"%s\")", missingText, name.c_str());
    return false;
  }
  return true;
}

// With the database on, the domain's records are loaded one after another until a name matches
// exactly, including case; a record that does not load is passed over. Callers treat 0 like -1, as
// no user.
long UserOperations::FindUser(uint32_t domainId, const std::string& name) {
  if (!store_.DatabaseOn()) return store_.FindUserInDomain(domainId, name);
  for (const long id : store_.UserIds(domainId)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId);
    if (store_.LoadUser(user) && user.name == name) return id;
  }
  return -1;
}

int32_t UserOperations::NewUserId(uint32_t domainId) {
  int32_t count = store_.ReadInt(kGlobal, kUserCount, 0);
  // A store without a counter starts from this base, so the first id tried is 1000000001.
  if (count == 0) count = kFirstUserCount;
  // An id that a record holds already would overwrite that user.
  for (int32_t id = count + 1; id > 0 && id < INT32_MAX; ++id) {
    CSUser probe;
    probe.id = id;
    probe.domainId = static_cast<int32_t>(domainId);
    if (!store_.LoadUser(probe)) return id;
  }
  // No id was found below INT32_MAX, or the counter was negative; RunAccount takes 0 as a refusal.
  return 0;
}

// The configuration is saved before the reload flag is set, so a process that reacts to the flag
// finds the new state in place.
void UserOperations::AnnounceChange() {
  (void)store_.SaveConfig();
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
}

// Adding and updating share one path: whether the user's record loads decides between them, not
// which of the two switches was given. A copy loads the source record and saves it as a new user,
// so fields not replaced below, such as the password when none is given, carry over.
int UserOperations::RunAccount(const CommandLine& line, AppSwitch kind) {
  AccountArgs args;
  if (const int code = ParseAccountArgs(line, kind, args); code != kExitDone) return code;
  const bool copy = kind == AppSwitch::kCopyUser;
  (void)store_.RequestServiceFlush();
  (void)store_.InitUserDatabase();

  CSDomain domain;
  if (!LoadDomainByName(args.domain, domain, "Can't find domain...")) return kExitFailed;
  const long existing = FindUser(domain.id, args.user);
  CSUser user;
  // Stays true for a copy, which therefore gets its own id, creation time and home.
  bool add = true;
  CSDomain destination;
  if (!copy) {
    if (existing > 0) {
      user.id = static_cast<int32_t>(existing);
      user.domainId = static_cast<int32_t>(domain.id);
      add = !store_.LoadUser(user);
      // Clears whatever the failed load left in the record before it is filled as a new user.
      if (add) user.Reset();
    }
  } else {
    user.id = static_cast<int32_t>(existing);
    user.domainId = static_cast<int32_t>(domain.id);
    if (existing <= 0 || !store_.LoadUser(user)) {
      store_.WriteServerLog(0, "Can't find copy user...");
      return Fail("Can't find copy user... (\"%s\")", args.user.c_str());
    }
    if (!LoadDomainByName(args.destinationDomain, destination, "Can't find destination domain...", true)) return kExitFailed;
    if (FindUser(destination.id, args.newUser) > 0) {
      store_.WriteServerLog(0, "User exists in destination domain...");
      return Fail("User exists in destination domain... (\"%s\")", args.newUser.c_str());
    }
  }
  // A copy belongs to the destination domain: its folder is made there.
  const CSDomain& target = copy ? destination : domain;
  const std::string& name = copy ? args.newUser : args.user;

  std::string folder;
  if (args.home) {
    folder = *args.home;
  } else {
    if (target.baseFolder.empty()) return Fail("the domain has no root folder; give a home folder");
    folder = WithTrailingSlash(target.baseFolder) + name + "/";
    if (folder.size() > kMaxPathLength) return Fail("the home folder would be longer than %zu characters", kMaxPathLength);
  }
  if (!user.SetPermission(folder, kDefaultRights)) return Fail("the user has the most folder rules already");
  // An update keeps a home that is already set; the folder then just receives its rights in the
  // rules.
  if (add || user.home.empty()) user.home = folder;
  user.name = name;
  if (args.password) user.password = *args.password;
  user.domainId = static_cast<int32_t>(target.id);
  // 0 days, also the value when the argument is absent, leaves the removal time as it was; it does
  // not clear one.
  if (args.days > 0) user.removeOn = DaysFromNow(args.days);
  if (add) {
    user.id = NewUserId(target.id);
    if (user.id == 0) return Fail("no user id is left");
    user.created = static_cast<int32_t>(std::time(nullptr));
  }
  if (!store_.SaveUser(user)) return Fail("the user could not be saved");
  // Written after the save has succeeded, so a failed save uses up no id. If 1000000001 was saved,
  // the next search begins at 1000000002.
  if (add) (void)store_.WriteInt(kGlobal, kUserCount, user.id);
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
  // The user is saved by now, so a folder that cannot be made is reported but does not change the
  // exit code.
  if (ec) std::fprintf(io_.err, "kestftpserver: the folder %s could not be made: %s\n", folder.c_str(), ec.message().c_str());
  AnnounceChange();
  std::fprintf(io_.out, "%s user \"%s\" (id %d) of domain \"%s\", folder %s\n", add ? "Added" : "Updated",
               user.name.c_str(), user.id, target.name.c_str(), folder.c_str());
  return kExitDone;
}

// Alters the record in memory and leaves saving to RunChange; false makes RunChange skip the save
// and report a failure.
bool UserOperations::ChangeLoadedUser(AppSwitch kind, const CommandLine& line, CSUser& user) {
  switch (kind) {
    case AppSwitch::kDisableUser:
      user.disabled = 1;
      return true;
    case AppSwitch::kEnableUser:
      user.disabled = 0;
      return true;
    case AppSwitch::kPublicKey:
      user.keyFile = line.Arg(2);
      return true;
    case AppSwitch::kOneTimePassword: {
      const std::string how = line.Arg(2);
      if (EqualsIgnoringCase(how, "reset")) {
        user.otpTime = 0;
        return true;
      }
      if (EqualsIgnoringCase(how, "resend")) return store_.SendOneTimePassword(user, 0, 0, true) == 1;
      long days = 0;
      // "0" passes the check in RunChange, which accepts whole numbers, and is refused here. It
      // therefore ends as a logged failure with kExitFailed, not as a usage error.
      if (!ParseDays(how, kMaxDays, days) || days == 0) return false;
      user.otpTime = DaysFromNow(days);
      return true;
    }
    case AppSwitch::kDeleteUser:
    case AppSwitch::kNone:
    case AppSwitch::kService:
    case AppSwitch::kStart:
    case AppSwitch::kUninstall:
    case AppSwitch::kAddUser:
    case AppSwitch::kUpdateUser:
    case AppSwitch::kCopyUser:
    case AppSwitch::kUnknown:
      break;
  }
  return false;
}

int UserOperations::RunChange(const CommandLine& line, AppSwitch kind) {
  if (kind == AppSwitch::kPublicKey && line.Arg(2).size() > kMaxPathLength) {
    return Usage(kind, "the key file path is longer than %zu characters", kMaxPathLength);
  }
  if (kind == AppSwitch::kOneTimePassword) {
    // Checked before the flush request, so a mistyped word has no effect on the store or a running
    // service.
    const std::string how = line.Arg(2);
    long days = 0;
    if (!EqualsIgnoringCase(how, "reset") && !EqualsIgnoringCase(how, "resend") && !ParseDays(how, kMaxDays, days)) {
      return Usage(kind, "give reset, resend or a whole number of days");
    }
  }
  (void)store_.RequestServiceFlush();
  (void)store_.InitUserDatabase();
  CSDomain domain;
  if (!LoadDomainByName(line.Arg(0), domain, "Can't find domain...")) return kExitFailed;
  const long id = FindUser(domain.id, line.Arg(1));
  if (id <= 0) return Fail("Can't find user... (\"%s\")", line.Arg(1).c_str());

  CSUser user;
  user.id = static_cast<int32_t>(id);
  user.domainId = static_cast<int32_t>(domain.id);
  bool ok = false;
  if (kind == AppSwitch::kDeleteUser) {
    ok = store_.DeleteUser(user);
  } else {
    // The order matters: each step runs if the one before succeeded, so a record that did not load
    // or was not changed is not written back.
    ok = store_.LoadUser(user) && ChangeLoadedUser(kind, line, user) && store_.SaveUser(user);
  }

  std::string text = line.args[0] + " " + line.Arg(0) + " " + line.Arg(1);
  for (size_t n = 2; line.HasArg(n); ++n) text += " " + line.Arg(n);
  // The text holds arguments as typed; a newline in a name would otherwise break the log entry in
  // two.
  ReplaceControlChars(text);
  store_.LoadLogSettings();
  text += ok ? " - success" : " - failed";
  if (ok) AnnounceChange();
  store_.WriteServerLog(0, text);
  std::fprintf(ok ? io_.out : io_.err, "%s\n", text.c_str());
  return ok ? kExitDone : kExitFailed;
}

/*
 * Carries out one user command and turns its result into text and an exit code. Run sends the
 * switch down one of two paths. Account commands take their password, home folder and days through
 * ParseAccount, then go to UserAdmin and end in Report. Changes to an existing user go through
 * RunChange, which also writes a line to the server log. Usage and Fail print the reason and
 * return the exit code, so a caller can return their result directly.
 */
#include "app/admin/UserOperations.h"

#include <strings.h>

#include <cstdarg>

#include "platform/TerminalEcho.h"
#include "store/CRegFuncSrvr.h"
#include "store/UserAdmin.h"
#include "text/TextEdits.h"

namespace {

constexpr size_t kMaxPasswordInput = 4096;

bool EqualsIgnoringCase(std::string_view a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// A whole decimal number from 0 to `max`; nothing else.
bool ParseDays(std::string_view text, long max, long& value) {
  // Nine digits at most keep the value below 1000000000, which fits even a 32-bit long, so the sum
  // cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // The value is built in the caller's variable, so it changes even when the text is refused:
    // "12x" leaves 12 behind and returns false.
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// The days of "-OTP": any text that is not a whole number of days counts as 0, a failed change.
long OneTimeCodeDays(std::string_view text) {
  long days = 0;
  return ParseDays(text, UserAdmin::kMaxDays, days) ? days : 0;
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

// The warning is printed whatever the status is. Only an invalid request adds the usage line and
// gives kExitUsage; a missing user and a failed operation both end as kExitFailed.
int UserOperations::Report(AppSwitch kind, const AdminResult& result) {
  if (!result.warning.empty()) std::fprintf(io_.err, "kestftpserver: %s\n", result.warning.c_str());
  switch (result.status) {
    case AdminStatus::kDone:
      std::fprintf(io_.out, "%s\n", result.message.c_str());
      return kExitDone;
    case AdminStatus::kInvalid:
      return Usage(kind, "%s", result.message.c_str());
    case AdminStatus::kNotFound:
    case AdminStatus::kFailed:
      break;
  }
  return Fail("%s", result.message.c_str());
}

int UserOperations::Run(const CommandLine& line) {
  const AppSwitch kind = line.Switch();
  if (!IsUserSwitch(kind)) return Fail("not a user operation: %s", line.args.empty() ? "" : line.args[0].c_str());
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
    case AppSwitch::kCrashNotice:
    case AppSwitch::kUninstall:
      break;
  }
  return kExitFailed;
}

bool UserOperations::ReadPassword(std::string& password) {
  password.clear();
  const int fd = ::fileno(io_.in);
  const bool terminal = platform::IsTerminal(fd);
  // Echo goes off before the prompt appears and must stay off until the line is read, so this
  // object has to live to the end of the method.
  const platform::TerminalEchoOff quiet(terminal ? fd : -1);
  if (terminal) {
    std::fputs("Password: ", io_.err);
    std::fflush(io_.err);
  }
  int c;
  while ((c = std::fgetc(io_.in)) != EOF && c != '\n') {
    if (password.size() >= kMaxPasswordInput) return false;
    password.push_back(static_cast<char>(c));
  }
  // A line ended by CR LF leaves its CR in the password, so one is removed; a line with nothing
  // else counts as no password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return !password.empty();
}

// An absent argument leaves its field of the request untouched. The days are checked before a "-"
// password is read, so a bad number ends the command without a prompt.
int UserOperations::ParseAccount(const CommandLine& line, AppSwitch kind, size_t first,
                                 AccountRequest& request) {
  if (line.HasArg(first)) request.password = line.Arg(first);
  if (line.HasArg(first + 1)) request.home = line.Arg(first + 1);
  if (line.HasArg(first + 2) &&
      !ParseDays(line.Arg(first + 2), UserAdmin::kMaxDays, request.daysValid)) {
    return Usage(kind, "days valid must be a whole number from 0 to %ld", UserAdmin::kMaxDays);
  }
  if (request.password && *request.password == "-" && !ReadPassword(*request.password)) {
    return Usage(kind, "no password was given on standard input");
  }
  return kExitDone;
}

// A copy names the source in arguments 0 and 1 and the new user in 2 and 3, so its account values
// start at 4; the other two commands name one user and start at 2. Adding and updating make the
// same SaveAccount call, and there kind only selects the usage text.
int UserOperations::RunAccount(const CommandLine& line, AppSwitch kind) {
  UserAdmin admin(store_);
  AccountRequest request;
  if (kind == AppSwitch::kCopyUser) {
    if (!line.HasArg(3)) return Usage(kind, "the name of the new user is missing");
    request.domain = line.Arg(2);
    request.user = line.Arg(3);
    if (const int code = ParseAccount(line, kind, 4, request); code != kExitDone) return code;
    return Report(kind, admin.CopyUser(line.Arg(0), line.Arg(1), request));
  }
  request.domain = line.Arg(0);
  request.user = line.Arg(1);
  if (const int code = ParseAccount(line, kind, 2, request); code != kExitDone) return code;
  return Report(kind, admin.SaveAccount(request));
}

int UserOperations::RunChange(const CommandLine& line, AppSwitch kind) {
  const std::string how = line.Arg(2);
  UserAdmin admin(store_);
  const std::string domain = line.Arg(0);
  const std::string user = line.Arg(1);
  AdminResult result;
  // Without its third argument "-OTP" or "-pubkey" fails as a refused change does.
  switch (kind) {
    case AppSwitch::kDeleteUser:
      result = admin.DeleteUser(domain, user);
      break;
    case AppSwitch::kDisableUser:
    case AppSwitch::kEnableUser:
      result = admin.SetUserDisabled(domain, user, kind == AppSwitch::kDisableUser);
      break;
    case AppSwitch::kPublicKey:
      result = line.HasArg(2) ? admin.SetKeyFile(domain, user, how)
                              : admin.RefuseChange(domain, user, "the key file is missing");
      break;
    case AppSwitch::kOneTimePassword:
      if (!line.HasArg(2)) {
        result = admin.RefuseChange(domain, user, "give reset, resend or a whole number of days");
      } else if (EqualsIgnoringCase(how, "reset")) {
        result = admin.ResetOneTimeCode(domain, user);
      } else if (EqualsIgnoringCase(how, "resend")) {
        result = admin.ResendOneTimeCode(domain, user);
      } else {
        result = admin.RequireOneTimeCode(domain, user, OneTimeCodeDays(how));
      }
      break;
    case AppSwitch::kNone:
    case AppSwitch::kService:
    case AppSwitch::kStart:
    case AppSwitch::kCrashNotice:
    case AppSwitch::kUninstall:
    case AppSwitch::kAddUser:
    case AppSwitch::kUpdateUser:
    case AppSwitch::kCopyUser:
      return kExitFailed;
  }
  // These two results end in Report and leave no line in the log; only a change that was done or
  // failed is recorded.
  if (result.status == AdminStatus::kInvalid || result.status == AdminStatus::kNotFound)
    return Report(kind, result);

  // The command (with its third and fourth arguments when given) and its outcome go to the
  // system log.
  std::string text = line.args[0] + " " + domain + " " + user;
  // Arguments count from 0, so 2 and 3 are the third and fourth: "-OTP example bob 30" is logged
  // as "-OTP example bob 30 - success".
  for (size_t n = 2; n < 4 && line.HasArg(n); ++n) text += " " + line.Arg(n);
  // The names and values come straight from the command line, so this runs before the text reaches
  // the log and the console.
  ReplaceControlChars(text);
  store_.LoadLogSettings();
  text += result.Done() ? " - success" : " - failed";
  store_.WriteServerLog(0, text);
  if (!result.warning.empty()) std::fprintf(io_.err, "kestftpserver: %s\n", result.warning.c_str());
  if (!result.Done() && !result.message.empty())
    std::fprintf(io_.err, "kestftpserver: %s\n", result.message.c_str());
  std::fprintf(result.Done() ? io_.out : io_.err, "%s\n", text.c_str());
  return result.Done() ? kExitDone : kExitFailed;
}

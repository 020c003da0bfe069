/*
 * Turns the first program argument into a switch and decides whether a user operation has enough
 * arguments to run. CommandLine::Switch drives the rest: it looks the argument up in a fixed
 * table, asks IsUserSwitch whether an argument count applies, and compares that count with
 * ArityOf. Nothing here keeps state, so the calls may come in any order. A new switch needs a
 * table row and a case in both switch statements.
 */
#include "app/admin/CommandLine.h"

#include <strings.h>

namespace {

struct SwitchName {
  const char* name;
  AppSwitch value;
};

constexpr SwitchName kSwitches[] = {
    {"-service", AppSwitch::kService},         {"-start", AppSwitch::kStart},
    {"-crashnotice", AppSwitch::kCrashNotice}, {"-uninstall", AppSwitch::kUninstall},
    {"-adduser", AppSwitch::kAddUser},         {"-updateuser", AppSwitch::kUpdateUser},
    {"-copyuser", AppSwitch::kCopyUser},       {"-deleteuser", AppSwitch::kDeleteUser},
    {"-disableuser", AppSwitch::kDisableUser}, {"-enableuser", AppSwitch::kEnableUser},
    {"-OTP", AppSwitch::kOneTimePassword},     {"-pubkey", AppSwitch::kPublicKey},
};

AppSwitch ParseSwitch(std::string_view first) {
  for (const SwitchName& s : kSwitches) {
    const size_t length = std::char_traits<char>::length(s.name);
    // The length test comes first because a string_view need not end in NUL and because
    // strncasecmp alone would accept longer words: "-started" has 8 characters against the 6 of
    // "-start" and is refused.
    if (first.size() == length && ::strncasecmp(first.data(), s.name, length) == 0) return s.value;
  }
  return AppSwitch::kNone;
}

}  // namespace

bool IsUserSwitch(AppSwitch s) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when one is added.
  switch (s) {
    case AppSwitch::kAddUser:
    case AppSwitch::kUpdateUser:
    case AppSwitch::kCopyUser:
    case AppSwitch::kDeleteUser:
    case AppSwitch::kDisableUser:
    case AppSwitch::kEnableUser:
    case AppSwitch::kOneTimePassword:
    case AppSwitch::kPublicKey:
      return true;
    case AppSwitch::kNone:
    case AppSwitch::kService:
    case AppSwitch::kStart:
    case AppSwitch::kCrashNotice:
    case AppSwitch::kUninstall:
      return false;
  }
  return false;
}

UserSwitchArity ArityOf(AppSwitch s) {
  switch (s) {
    case AppSwitch::kAddUser:
      return {3, "-adduser DOMAIN USER PASSWORD [HOME-FOLDER [DAYS-VALID]]"};
    case AppSwitch::kUpdateUser:
      return {3, "-updateuser DOMAIN USER PASSWORD [HOME-FOLDER [DAYS-VALID]]"};
    case AppSwitch::kCopyUser:
      return {3,
              "-copyuser DOMAIN USER DEST-DOMAIN NEW-USER [PASSWORD [HOME-FOLDER [DAYS-VALID]]]"};
    case AppSwitch::kDeleteUser:
      return {2, "-deleteuser DOMAIN USER"};
    case AppSwitch::kDisableUser:
      return {2, "-disableuser DOMAIN USER"};
    case AppSwitch::kEnableUser:
      return {2, "-enableuser DOMAIN USER"};
    case AppSwitch::kOneTimePassword:
      return {2, "-OTP DOMAIN USER reset|resend|DAYS"};
    case AppSwitch::kPublicKey:
      return {2, "-pubkey DOMAIN USER KEY-FILE"};
    case AppSwitch::kNone:
    case AppSwitch::kService:
    case AppSwitch::kStart:
    case AppSwitch::kCrashNotice:
    case AppSwitch::kUninstall:
      return {0, ""};
  }
  return {0, ""};
}

AppSwitch CommandLine::Switch() const {
  if (args.empty()) return AppSwitch::kNone;
  const AppSwitch named = ParseSwitch(args.front());
  if (!IsUserSwitch(named)) return named;
  // For "-adduser d u" ArgCount() is 2, below the 3 required, so the result is kNone.
  return ArgCount() >= ArityOf(named).least ? named : AppSwitch::kNone;
}

// Logins of the store's own users, password changes and one-time codes.
#include <string>

#include "accounts/OneTimeCode.h"
#include "accounts/PasswordPolicy.h"
#include "accounts/UserNames.h"
#include "records/CSDomain.h"
#include "records/CSNotification.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/NotificationMail.h"

namespace {

// Decides whether one of the store's own users may log in, and handles the password changes and
// one-time codes that go with it. A login finds the user by name, reads the record again under
// loginLock_, checks the state of the account and then compares the given secret with a pending
// code or, without one, with the password. Success returns the user's id, anything else a kLogin
// value. Times are computed in 64 bits and clamped when stored in the 32-bit fields of the record.
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerMinute = 60;

// A date beyond the range stays at the limit instead of wrapping to a negative one: 2200000000
// becomes 2147483647.
int32_t ClampTime(int64_t seconds) {
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(seconds);
}

bool HasPendingCode(const CSUser& user) {
  // With otpSender 0 a code left in the record does not count, and the login falls back to the
  // password.
  return user.otpSender != 0 && user.otpCode.has_value() && !user.otpCode->empty();
}

// A code is due at a login when none was made yet, or when the renewal interval has passed.
bool IsCodeDue(const CSUser& user, std::time_t now) {
  if (user.otpTime == 0) return true;
  // With no renewal interval, a code that was made once never falls due again.
  if (user.otpRenewDays == 0) return false;
  return now >= int64_t{user.otpTime} + int64_t{user.otpRenewDays} * kSecondsPerDay;
}

// Sets the next forced-change date as a change does, and clears the first-change interval.
void ScheduleNextChange(CSUser& user, std::time_t now, bool force) {
  // A forced change sets the date to now and leaves firstPasswordChange alone; the other branches
  // use that value once and clear it.
  if (force) {
    user.passwordDate = ClampTime(now);
  } else if (user.firstPasswordChange == -1) {
    user.passwordDate = ClampTime(now + int64_t{user.passwordInterval} * kSecondsPerDay);
    user.firstPasswordChange = 0;
  } else if (user.firstPasswordChange != 0) {
    // A value of 3 gives now + 259200 seconds; the change after that follows passwordInterval.
    user.passwordDate = ClampTime(now + int64_t{user.firstPasswordChange} * kSecondsPerDay);
    user.firstPasswordChange = 0;
  } else {
    user.passwordDate = ClampTime(now + int64_t{user.passwordInterval} * kSecondsPerDay);
  }
}

}  // namespace

long CRegFuncSrvr::UserIdByName(uint32_t domainId, std::string_view name, bool ignoreCase) {
  // With a user database every user of the domain is tried, otherwise only the ids that
  // UserIdsNamed returns. The first match wins, and 0 means none.
  for (const long id : DatabaseOn() ? UserIds(domainId) : UserIdsNamed(domainId, name)) {
    CSUser user;
    if (LoadNamedUser(domainId, id, name, ignoreCase, user)) return id;
  }
  return 0;
}

bool CRegFuncSrvr::LoadNamedUser(uint32_t domainId, long id, std::string_view name, bool ignoreCase,
                                 CSUser& user) {
  user.id = static_cast<int32_t>(id);
  user.domainId = static_cast<int32_t>(domainId);
  // The name is compared again on each load, so a record renamed between the search and the locked
  // read is not taken for the user.
  return LoadUser(user) && SameUserName(user.name, name, ignoreCase);
}

// Takes no lock itself, while the overload by name takes loginLock_. Returns the user's id when
// nothing stands against a login.
long CRegFuncSrvr::CheckAccountState(CSUser& user) {
  const std::time_t now = Now();
  if (user.disabled == 1) return kLoginDisabled;
  if (user.lockOutOn != 0 && now < user.lockedUntil) return kLoginDisabled;
  if (user.removeOn != 0 || user.disableOn != 0) {
    // Both calls are made before the test, because joining them with || would skip the removal
    // whenever the first returned true.
    const bool disabled = DisableIfExpired(user);
    const bool removed = RemoveIfExpired(user);
    if (disabled || removed) return kLoginRefused;
  }
  return user.id;
}

long CRegFuncSrvr::CheckAccountState(uint32_t domainId, std::string_view name, bool ignoreCase) {
  const long id = UserIdByName(domainId, name, ignoreCase);
  if (id <= 0) return kLoginRefused;
  std::scoped_lock loginLock(loginLock_);
  CSUser user;
  if (!LoadNamedUser(domainId, id, name, ignoreCase, user)) return kLoginRefused;
  return CheckAccountState(user);
}

long CRegFuncSrvr::CheckUserLogin(uint32_t domainId, std::string_view name, std::string_view password,
                                  bool ignoreCase) {
  // The name is found without the login lock; the one record is then read again under it, so
  // failure counts and codes change one login at a time.
  const long id = UserIdByName(domainId, name, ignoreCase);
  if (id <= 0) return kLoginRefused;
  std::scoped_lock loginLock(loginLock_);
  CSUser user;
  if (!LoadNamedUser(domainId, id, name, ignoreCase, user)) return kLoginRefused;
  const long state = CheckAccountState(user);
  if (state != id) return state;
  const std::time_t now = Now();
  if (HasPendingCode(user)) {
    // While a code is pending it is the only secret accepted; neither the password nor the
    // anonymous flag is looked at.
    if (!SecretsEqual(password, *user.otpCode)) {
      CountLoginFailure(user, now);
      return kLoginWrongCode;
    }
    // A code works once. Setting otpTime here makes the renewal interval run from its use.
    user.SetOtpCode(std::nullopt);
    user.otpTime = ClampTime(now);
    user.failureCount = 0;
    (void)SaveUserFields(user, kUserOneTimeCode | kUserLockOut);
    return id;
  }
  // An anonymous account accepts any password. For others an empty one is refused before the
  // comparison, so it cannot match an empty stored password.
  const bool accepted =
      user.anonymous == 1 || (!password.empty() && SecretsEqual(password, user.password));
  if (!accepted) {
    CountLoginFailure(user, now);
    return kLoginRefused;
  }
  // Saves only when there is a count to reset, so an ordinary login writes nothing here.
  if (user.lockOutOn != 0 && user.failureCount != 0) {
    user.failureCount = 0;
    (void)SaveUserFields(user, kUserLockOut);
  }
  return id;
}

void CRegFuncSrvr::CountLoginFailure(CSUser& user, std::time_t now) {
  if (user.lockOutOn == 0) return;
  user.failureCount += 1;
  // With 3 failures and 10 minutes, the third failure locks the account for 600 seconds and
  // restarts the count at 0.
  if (user.failureCount >= user.lockOutFailures) {
    user.failureCount = 0;
    user.lockedUntil = ClampTime(now + int64_t{user.lockOutMinutes} * kSecondsPerMinute);
    // With 0 minutes lockedUntil would equal now and lock nothing, so the account is disabled
    // instead.
    if (user.lockOutMinutes == 0) user.disabled = 1;
  }
  (void)SaveUserFields(user, kUserLockOut);
}

// Returns 1 only when the new password was saved. An unknown user, or one without any change
// interval when not forced, gives 0 and an empty message.
int CRegFuncSrvr::ChangePassword(uint32_t domainId, std::string_view name, std::string_view password,
                                 int level, std::string& message, bool force) {
  message.clear();
  const long id = FindUserId(domainId, name, true);
  if (id <= 0) return 0;
  CSUser user;
  user.id = static_cast<int32_t>(id);
  user.domainId = static_cast<int32_t>(domainId);
  if (!LoadUser(user)) return 0;
  if (user.firstPasswordChange == 0 && user.passwordInterval == 0 && !force) return 0;
  // Changes only the local copy, so a refusal below leaves the stored dates untouched.
  ScheduleNextChange(user, Now(), force);
  bool refused = false;
  message = PasswordChangeRefusal(user.password, password, level, refused);
  if (refused) return 0;
  user.password = std::string(password);
  if (SaveUserFields(user, kUserPassword)) return 1;
  message = "Error updating user";
  return 0;
}

int CRegFuncSrvr::SendOneTimePassword(CSUser& user, int complexity, int length, bool administrator) {
  if (user.otpSender == 0) return 0;
  const std::time_t now = Now();
  const bool pending = user.otpCode.has_value() && !user.otpCode->empty();
  bool makeCode = !administrator;
  // An administrator resends a code that is still pending. Without one a new code is made, with
  // the domain's complexity and length if the domain can be loaded, else with the caller's.
  if (administrator && !pending) {
    CSDomain domain;
    domain.id = static_cast<uint32_t>(user.domainId);
    if (LoadDomain(domain)) {
      complexity = domain.otpComplexity;
      length = domain.otpLength;
    }
    makeCode = true;
  }
  if (!administrator && !IsCodeDue(user, now)) return 0;
  // Kept so that a failed mail or save gives the caller back the record as it came in.
  const CSUser before = user;
  if (makeCode) {
    const std::string code = GenerateRandomCode(length, complexity == 0);
    if (code.empty()) return 0;
    user.SetOtpCode(code);
    user.otpTime = ClampTime(now);
  }
  CSNotification target;
  target.id = user.otpSender;
  if (!LoadNotification(target) || !user.otpCode || user.otpCode->empty()) {
    user = before;
    return 0;
  }
  const OneTimeCodeMail mail = ComposeOneTimeCodeMail(target.subject, target.message, *user.otpCode);
  std::string to = user.otpAddress.value_or("");
  // The user's own address comes first, then the notification's recipient, then its sender.
  if (to.empty()) to = target.to.empty() ? target.from : target.to;
  const bool sent = SendNotificationMail(nullptr, 0, MailServerOf(target), target.from, to, mail.subject, mail.body, nullptr) == 0;
  const bool saved = sent && (administrator ? SaveUser(user) : SaveUserFields(user, kUserOneTimeCode));
  if (!saved) user = before;
  return saved ? 1 : 0;
}

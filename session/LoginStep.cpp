/*
 * Judges one login attempt and prepares the session user for it. Run asks the store first and
 * then, where the domain allows it, a directory or the system's accounts; RunVerified takes a
 * credential the protocol has already checked. Both fill the SessionUser with its folders, limits
 * and record and only then call CheckAfterPassword, which depends on that record. Refused and
 * disabled logins may be counted and end in a ban of the address, while an accepted login lifts
 * it. Store, settings, access list and failure counts come from one LoginDomain, held by
 * reference, which must outlive the step.
 */
#include "session/LoginStep.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "accounts/UserNames.h"
#include "common/AddressFailures.h"
#include "common/CActivityLog.h"
#include "common/PathConfinement.h"
#include "net/CUT_AccessControl.h"
#include "platform/AccountIdentity.h"
#include "session/ClientDescriptors.h"
#include "session/UserChanges.h"
#include "store/AccessRules.h"
#include "store/CRegFuncSrvr.h"
#include "text/PathHelpers.h"

namespace session {

namespace {

// Passed to SetPermission for the home folder of a system or directory account, in
// CreateHomeFolder and LockInAccountFolder.
constexpr std::string_view kAllRights = "RWAD-LCRI";
// A wrong password of a store user is answered this much later.
constexpr auto kRefusedPasswordPause = std::chrono::milliseconds(100);
// Serves as the server's log line when the code goes out and as the text of the client's answer,
// so a change here changes both.
constexpr std::string_view kCodeMailedText =
    "One Time Password (OTP) sent, please logon with OTP...";

// Makes a home folder; a system or directory account the system knows becomes its owner, so it
// can use its home.
bool MakeHomeFolder(const std::string& folder, std::string_view name, bool external) {
  std::error_code error;
  // create_directory makes just the last level, and returns false when the folder already exists
  // as well as on an error.
  if (!std::filesystem::create_directory(folder, error)) return false;
  platform::AccountIds ids;
  // A failed change of owner does not undo the folder: the result is still true.
  if (external && platform::LookupAccount(std::string(name), ids))
    (void)platform::GiveToAccount(ids, folder);
  return true;
}

std::string FolderPath(std::string folder) {
  NormalizeDirPath(folder);
  return folder;
}

// The folder becomes the root; an empty or over-long folder leaves the root as it is.
void SetRoot(SessionUser& user, std::string_view folder) {
  if (folder.empty() || folder.size() > SessionUser::kMaxFolderPath) return;
  user.root = folder;
}

// The folders the administrator wrote become the places they lead to, whatever links lead there.
void Locate(SessionUser& user) {
  // An empty root or locked home stands for none and stays empty; the current folder is converted
  // in any case.
  if (!user.root.empty()) user.root = ComparableFolderPath(user.root);
  user.current = ComparableFolderPath(user.current);
  if (!user.lockedHome.empty()) user.lockedHome = ComparableFolderPath(user.lockedHome);
}

// The text of a refusal, as logged and (after its code) answered.
std::string RefusalText(const LoginResult& result) {
  switch (result.outcome) {
    case LoginOutcome::kAccepted:
      return {};
    case LoginOutcome::kRefused:
      return "User cannot log in...";
    case LoginOutcome::kWrongCode:
      return "OTP password failed...";
    case LoginOutcome::kCodeMailed:
      return std::string(kCodeMailedText);
    case LoginOutcome::kDisabled:
      return "Account disabled...";
    case LoginOutcome::kLockedOut: {
      // The longest int takes 11 characters, which makes 20 + 11 + 11 = 42, so the line fits with
      // its terminator.
      char line[64];
      std::snprintf(line, sizeof line, "Account diabled for %d minutes...", result.lockOutMinutes);
      return line;
    }
    case LoginOutcome::kOverAddressLimit:
      return "Connection limit for this IP reached, disconnecting...";
    case LoginOutcome::kAddressRefused:
      return "User not allowed from this IP address...";
    case LoginOutcome::kPasswordExpired:
      return "Logged on - access restricted...";
    case LoginOutcome::kBanned:
      // Tested first because a root ban starts at the first try, and the text about multiple
      // failures below would not fit it.
      if (result.rootBan) return "IP ban...";
      if (result.bannedFor == LoginOutcome::kDisabled) return "Temp IP ban enabled...";
      return "Temporary IP ban due to multiple log in failures...";
  }
  return {};
}

}  // namespace

// A positive result is a store user's id, while the two external account results are negative. The
// refused, wrong-code and disabled results must be sorted out before the sign test, which would
// take a non-positive one for an external account.
LoginResult LoginStep::Run(const LoginAttempt& attempt, SessionUser& user) {
  if (attempt.unchecked) return RefusedLogin(attempt, CRegFuncSrvr::kLoginRefused);
  const long result = CheckPassword(attempt, user);
  if (result == CRegFuncSrvr::kLoginRefused || result == CRegFuncSrvr::kLoginWrongCode) {
    return RefusedLogin(attempt, result);
  }
  if (result == CRegFuncSrvr::kLoginDisabled) return DisabledLogin(attempt);
  if (result > 0) {
    // A mailed code ends the attempt here, before the later checks and without joining shares; the
    // client comes back with the code as its password.
    if (!SetUpStoreUser(attempt, result, user)) return {LoginOutcome::kCodeMailed};
  } else {
    SetUpExternalUser(attempt, result, user);
  }
  // Comes after the setup because that is where the root, current folder and locked home get their
  // values.
  Locate(user);
  LoginResult checked{CheckAfterPassword(attempt, user.record)};
  if (checked.outcome == LoginOutcome::kLockedOut)
    checked.lockOutMinutes = user.record.lockOutMinutes;
  // An expired password stops short of this, so it lifts no ban and records no login.
  // JoinUserShares below still serves it, since the session goes on to change the password.
  if (checked.outcome == LoginOutcome::kAccepted) AcceptedLogin(attempt, user);
  JoinUserShares(checked, user);
  return checked;
}

// The account state replaces CheckPassword; from the setup on, the path is the same as in Run.
LoginResult LoginStep::RunVerified(const LoginAttempt& attempt, SessionUser& user) {
  const long result = domain_.store.CheckAccountState(DomainId(), attempt.name,
                                                      domain_.settings.userNameCaseIgnored);
  if (result == CRegFuncSrvr::kLoginDisabled) return DisabledLogin(attempt);
  if (result == CRegFuncSrvr::kLoginRefused && DirectoryHolds(attempt.name)) {
    TakeExternalAccount(attempt, CRegFuncSrvr::kLoginDirectoryAccount, user);
    // CheckPassword, which sets these flags in Run, was not called. They must be set before
    // SetUpExternalUser, because LockInAccountFolder clears directoryLogin again when it loads a
    // template.
    user.directoryLogin = true;
    user.directoryRights = domain_.settings.keepDomainFolders;
    SetUpExternalUser(attempt, CRegFuncSrvr::kLoginDirectoryAccount, user);
  } else if (result <= 0) {
    // Whatever other non-positive state the store gave, the refusal is handled as a plain one.
    return RefusedLogin(attempt, CRegFuncSrvr::kLoginRefused);
  } else {
    // With codeAsked false no code can be mailed and the result is true, so there is nothing to
    // test.
    static_cast<void>(SetUpStoreUser(attempt, result, user, false));
  }
  Locate(user);
  LoginResult checked{CheckAfterPassword(attempt, user.record)};
  // Expiry is the last test in CheckAfterPassword, so turning it into acceptance skips no other
  // refusal. It happens before the test for AcceptedLogin, so that such a login lifts bans and is
  // recorded too.
  if (checked.outcome == LoginOutcome::kPasswordExpired) checked.outcome = LoginOutcome::kAccepted;
  if (checked.outcome == LoginOutcome::kLockedOut)
    checked.lockOutMinutes = user.record.lockOutMinutes;
  if (checked.outcome == LoginOutcome::kAccepted) AcceptedLogin(attempt, user);
  JoinUserShares(checked, user);
  return checked;
}

AccountLookUp LoginStep::LookUpAccount(std::string_view name, CSUser& record) {
  CRegFuncSrvr& store = domain_.store;
  const LoginSettings& settings = domain_.settings;
  AccountLookUp found;
  found.id = store.FindUserId(DomainId(), name, settings.userNameCaseIgnored);
  // The directory is asked only about names the store refuses; a disabled store user stays
  // disabled even if the directory holds the same name.
  if (found.id == CRegFuncSrvr::kLoginRefused && DirectoryHolds(name, &found.directoryError))
    found.id = CRegFuncSrvr::kLoginDirectoryAccount;
  if (found.id == CRegFuncSrvr::kLoginRefused || found.id == CRegFuncSrvr::kLoginDisabled)
    return found;
  const bool directory = found.id == CRegFuncSrvr::kLoginDirectoryAccount;
  if (directory && settings.templateUser == 0) return found;
  // With template user 12, a directory name keeps kLoginDirectoryAccount in found.id while record
  // 12 is loaded. For a store user both ids are the same.
  record.id = directory ? settings.templateUser : static_cast<int32_t>(found.id);
  record.domainId = static_cast<int32_t>(DomainId());
  found.loaded = store.LoadUser(record);
  return found;
}

bool LoginStep::DirectoryHolds(std::string_view name, std::string* error) {
  if (!domain_.settings.directoryLogins) return false;
  const std::string server = domain_.server.DirectoryServer().value_or("");
  const std::string base = domain_.server.DirectoryPath().value_or("");
  return domain_.store.FindDirectoryUser(server, base, name, error) ==
         CRegFuncSrvr::kLoginDirectoryAccount;
}

void LoginStep::TakeExternalAccount(const LoginAttempt& attempt, long id, SessionUser& user) {
  // Reset comes first so that nothing of an earlier record, such as folder rights or limits,
  // remains. The negative id marks the record as not the store's, and AcceptedLogin tests for
  // that.
  user.record.Reset();
  user.record.name = std::string(attempt.name);
  user.record.password = std::string(attempt.password);
  user.record.id = static_cast<int32_t>(id);
}

uint32_t LoginStep::DomainId() const {
  return static_cast<uint32_t>(domain_.server.DomainNumber());
}

long LoginStep::CheckPassword(const LoginAttempt& attempt, SessionUser& user) {
  CRegFuncSrvr& store = domain_.store;
  const LoginSettings& settings = domain_.settings;
  const uint32_t domain = DomainId();
  long result =
      store.CheckUserLogin(domain, attempt.name, attempt.password, settings.userNameCaseIgnored);
  const auto takeExternal = [&](long id) {
    result = id;
    TakeExternalAccount(attempt, id, user);
  };
  // Directory logins take precedence: when they are on, system accounts are not tried, even after
  // the directory refuses. With either kind on, the pause at the end of this chain is skipped.
  if (result == CRegFuncSrvr::kLoginRefused && settings.directoryLogins) {
    std::string home;
    const std::string server = domain_.server.DirectoryServer().value_or("");
    const std::string base = domain_.server.DirectoryPath().value_or("");
    user.directoryLogin =
        store.LookupDirectoryHome(domain, server, base, attempt.name, attempt.password, home) ==
        CRegFuncSrvr::kLoginDirectoryAccount;
    if (user.directoryLogin) takeExternal(CRegFuncSrvr::kLoginDirectoryAccount);
    user.directoryRights = settings.keepDomainFolders;
    // The directory's home becomes the current folder only when the domain's folder rights are not
    // kept; SetUpExternalUser later builds on this value.
    if (!settings.keepDomainFolders && !home.empty()) user.current = FolderPath(home);
  } else if (result == CRegFuncSrvr::kLoginRefused && settings.windowsLogins) {
    const std::string windowsDomain = domain_.server.DirectoryServer().value_or("");
    if (store.CheckSystemPassword(domain, windowsDomain, attempt.name, attempt.password)) {
      takeExternal(CRegFuncSrvr::kLoginSystemAccount);
    }
  } else if (result == CRegFuncSrvr::kLoginRefused) {
    std::this_thread::sleep_for(kRefusedPasswordPause);
  }
  // An empty password is refused whatever the checks said. An LDAP bind with a name and no
  // password can succeed without proving who the client is.
  if (result != CRegFuncSrvr::kLoginRefused && attempt.password.empty())
    return CRegFuncSrvr::kLoginRefused;
  return result;
}

LoginResult LoginStep::RefusedLogin(const LoginAttempt& attempt, long result) {
  LoginResult refused;
  refused.outcome =
      result == CRegFuncSrvr::kLoginWrongCode ? LoginOutcome::kWrongCode : LoginOutcome::kRefused;
  // Uncounted attempts end here, so they are neither logged nor able to start a ban.
  if (!attempt.counted) return refused;
  if (const std::string_view failure = ServerFailure(attempt); !failure.empty()) {
    // Nothing counts toward a ban.
    if (domain_.log.server)
      domain_.log.server(kLogLogins, "Login not judged: " + std::string(failure));
    if (domain_.log.session) domain_.log.session(kLogLogins, RefusalText(refused));
    return refused;
  }
  const LoginSettings& settings = domain_.settings;
  if (!settings.autoBansOff) {
    // Kept for bannedFor, because the outcome itself turns into kBanned.
    const LoginOutcome before = refused.outcome;
    if (attempt.name == "root" && domain_.store.FindUserId(DomainId(), attempt.name, false) == 0) {
      // Nobody logs in as root here: whoever tries is banned at once.
      int level = 0;
      // A threshold of 1 makes this first failure enough. The count also supplies the ban's level;
      // without a failure table the level stays 0 and the address is banned all the same.
      if (domain_.failures != nullptr)
        (void)domain_.failures->CountFailureBySockaddr(attempt.peer, 1, &level);
      domain_.server.AccessList().AddTemporaryBanSockaddr(attempt.peer, settings.banSeconds, level);
      refused = {LoginOutcome::kBanned, before, true};
    } else if (CountFailureAndBan(domain_.failures, domain_.server.AccessList(), settings,
                                  attempt.peer, settings.BanThreshold())) {
      refused = {LoginOutcome::kBanned, before, false};
    }
  }
  // Logged after the ban decision, so the line names the ban when one has started.
  if (domain_.log.session) domain_.log.session(kLogLogins, RefusalText(refused));
  return refused;
}

std::string_view LoginStep::ServerFailure(const LoginAttempt& attempt) {
  CRegFuncSrvr& store = domain_.store;
  const LoginSettings& settings = domain_.settings;
  // A known user's password was compared: its refusal is the client's.
  const auto unknown = [&] {
    return store.FindUserId(DomainId(), attempt.name, settings.userNameCaseIgnored) ==
           CRegFuncSrvr::kLoginRefused;
  };
  // A user added while the records could not be read again is not among those kept.
  if (store.ConfigUnread() && unknown()) return "the user records could not be read again";
  // Without descriptors the user database, or what a system or directory account is checked
  // with, may not have opened. A refusal without a check and "root" are judged.
  const bool opensToFind = store.DatabaseOn() || settings.windowsLogins || settings.directoryLogins;
  // The name lookup stands last, so the store is searched only when the cheaper conditions already
  // point to a shortage.
  if (opensToFind && !attempt.unchecked && attempt.name != "root" && ProcessShortOfDescriptors() &&
      unknown()) {
    return "too few descriptors free";
  }
  return {};
}

LoginResult LoginStep::DisabledLogin(const LoginAttempt& attempt) {
  const LoginSettings& settings = domain_.settings;
  // The threshold is a fixed 2 here instead of BanThreshold(), so the domain's own failure count
  // has no effect on disabled accounts.
  const bool banned =
      !settings.autoBansOff &&
      CountFailureAndBan(domain_.failures, domain_.server.AccessList(), settings, attempt.peer, 2);
  if (banned) return {LoginOutcome::kBanned, LoginOutcome::kDisabled, false};
  return {LoginOutcome::kDisabled};
}

bool LoginStep::SetUpStoreUser(const LoginAttempt& attempt, long id, SessionUser& user,
                               bool codeAsked) {
  // The starting point is the root; a home from the record or a created folder may replace it
  // below.
  user.current = user.root;
  CRegFuncSrvr& store = domain_.store;
  const LoginSettings& settings = domain_.settings;
  CSUser record;
  record.id = static_cast<int32_t>(id);
  record.domainId = static_cast<int32_t>(DomainId());
  if (!store.LoadUser(record)) return true;
  // codeAsked is tested first, so no code is sent for a login whose credential is already
  // verified.
  if (codeAsked &&
      store.SendOneTimePassword(record, settings.otpComplexity, settings.otpLength, false)) {
    if (domain_.log.server) domain_.log.server(kLogLogins, kCodeMailedText);
    return false;
  }
  if (settings.createHomeFolders) {
    CreateHomeFolder(attempt.name, id, user);
  } else if (!record.home.empty()) {
    user.current = FolderPath(record.home);
  }
  // Zero in the record means not set and leaves the session's value: an idleTimeout of 600
  // replaces it, 0 does not. The next three limits work alike.
  if (record.idleTimeout != 0) user.idleTimeout = record.idleTimeout;
  if (record.uploadSpeed != 0) user.uploadRate = record.uploadSpeed;
  if (record.downloadSpeed != 0) user.downloadRate = record.downloadSpeed;
  if (record.sessionTimeout != 0) user.sessionTimeLimit = record.sessionTimeout;
  user.homeLocked = record.lockedInHome != 0;
  user.lockedHome = record.home;
  // Runs after CreateHomeFolder, so a locked home from the record replaces the root chosen there.
  if (user.homeLocked) SetRoot(user, record.home);
  user.record = record;
  return true;
}

void LoginStep::SetUpExternalUser(const LoginAttempt& attempt, long result, SessionUser& user) {
  const LoginSettings& settings = domain_.settings;
  CRegFuncSrvr& store = domain_.store;
  // Done for system accounts only: a directory account may already have its home as the current
  // folder from CheckPassword, and resetting it would lose that.
  if (result == CRegFuncSrvr::kLoginSystemAccount) user.current = user.root;
  if (settings.createHomeFolders) {
    CreateHomeFolder(attempt.name, result, user);
  } else {
    LockInAccountFolder(attempt.name, user);
  }
  // The account the rights checks act as.
  user.account.reset();
  if (result == CRegFuncSrvr::kLoginDirectoryAccount) {
    // The directory token needs just the name, so this also works after RunVerified, where no
    // password was checked.
    user.account = store.DirectoryAccountToken(DomainId(), attempt.name);
    return;
  }
  AccountToken token;
  const std::string windowsDomain = domain_.server.DirectoryServer().value_or("");
  // Logs on with the attempt's password. If that fails, the login still goes on, with user.account
  // left empty and a line in the server's log.
  if (store.LogonSystemUser(windowsDomain, attempt.name, attempt.password, token)) {
    user.account = token;
    return;
  }
  char line[64];
  std::snprintf(line, sizeof line, "Network logon error - %d...", EACCES);
  if (domain_.log.server) domain_.log.server(kLogStatus, line);
}

void LoginStep::LockInAccountFolder(std::string_view name, SessionUser& user) {
  const LoginSettings& settings = domain_.settings;
  CRegFuncSrvr& store = domain_.store;
  // Locked is the default for external accounts; a template that loads decides it instead.
  user.homeLocked = true;
  if (settings.templateUser != 0) {
    CSUser templ;
    templ.id = settings.templateUser;
    templ.domainId = static_cast<int32_t>(DomainId());
    if (store.LoadUser(templ)) {
      user.record.Copy(templ);
      // From here on the session works with the template's record, so it no longer counts as a
      // directory login.
      user.directoryLogin = false;
      user.homeLocked = templ.lockedInHome != 0;
    }
  }
  // A home in the template's record wins over one built from the name. The name becomes part of a
  // path, so it must pass IsFolderName first.
  if (user.homeLocked && user.record.home.empty() && IsFolderName(name)) {
    const std::string home = FolderPath(FolderPath(user.current) + std::string(name));
    user.current = home;
    user.lockedHome = home;
    (void)user.record.SetPermission(home, kAllRights);
  }
}

void LoginStep::CreateHomeFolder(std::string_view name, long result, SessionUser& user) {
  const std::string folder = FolderPath(FolderPath(user.root) + std::string(name));
  std::error_code error;
  // The folder is the user's name directly below the root, so with root /srv/ftp the user guest
  // gets guest in /srv/ftp. A name that is no folder name, or a root that is no directory, leaves
  // the session's folders as they are.
  if (!IsFolderName(name) || !std::filesystem::is_directory(user.root, error)) return;
  const bool directory = result == CRegFuncSrvr::kLoginDirectoryAccount;
  const bool exists = std::filesystem::exists(folder, error);
  const bool external = directory || result == CRegFuncSrvr::kLoginSystemAccount;
  if (!exists && !MakeHomeFolder(folder, name, external) && !directory) return;
  if (external) {
    (void)user.record.SetPermission(folder, kAllRights);
  } else if (result > 0 && !exists) {
    // Loaded afresh because SetUpStoreUser, the caller for store users, fills user.record only at
    // its end.
    CSUser record;
    record.id = static_cast<int32_t>(result);
    record.domainId = static_cast<int32_t>(DomainId());
    if (domain_.store.LoadUser(record)) {
      // When the record cannot be saved, the new folder stays on disk but does not become the
      // root.
      if (!domain_.store.SaveUser(record)) return;
      user.record = record;
    }
  }
  SetRoot(user, folder);
  // Follows user.root rather than the folder, since SetRoot keeps the old root when the path is
  // too long.
  user.current = user.root;
}

void LoginStep::JoinUserShares(const LoginResult& result, SessionUser& user) {
  // The shares are found through user.record, so the setup must be done by now. Refused logins
  // take none.
  if (result.outcome != LoginOutcome::kAccepted && result.outcome != LoginOutcome::kPasswordExpired)
    return;
  user.quota = domain_.store.Quotas().Join(user.record);
  user.descriptors = JoinDescriptorShare(user.record);
  user.changes = JoinUserChanges(user.record);
}

LoginOutcome LoginStep::CheckAfterPassword(const LoginAttempt& attempt, const CSUser& record) {
  LoginServer& server = domain_.server;
  const int limit = server.PerAddressLimit();
  // With a limit of 3, a count of 3 passes and a count of 4 is refused and banned. A user with
  // alwaysAllow set is exempt.
  if (record.alwaysAllow == 0 && limit > 0 && server.CountConnectionsFrom(attempt.peer) > limit) {
    server.AccessList().AddTemporaryBanSockaddr(attempt.peer, domain_.settings.banSeconds, 0);
    return LoginOutcome::kOverAddressLimit;
  }
  // Zero switches the lock-out off; with 3, a failure count of 2 passes and 3 locks.
  if (record.lockOutFailures != 0 && record.failureCount >= record.lockOutFailures)
    return LoginOutcome::kLockedOut;
  // A user without rules may come from any address; the rules are consulted only when there is at
  // least one.
  if (record.addressRules.EntryCount() > 0 &&
      CheckAccessRules(record.addressRules, attempt.peer) == 0) {
    return LoginOutcome::kAddressRefused;
  }
  const bool changeForced = record.firstPasswordChange != 0 || record.passwordInterval != 0;
  // passwordDate is the moment the password runs out, in seconds as time() gives them; 0 means no
  // such moment. It matters only when one of the two change settings is on.
  if (changeForced && record.passwordDate != 0 && std::time(nullptr) > record.passwordDate) {
    return LoginOutcome::kPasswordExpired;
  }
  return LoginOutcome::kAccepted;
}

void LoginStep::AcceptedLogin(const LoginAttempt& attempt, SessionUser& user) {
  // Earlier failures of the address are forgiven: both the ban in the access list and the entry in
  // the failure table go, as either could still count against it.
  if (!domain_.settings.autoBansOff)
    (void)domain_.server.AccessList().RemoveTemporaryBanSockaddr(attempt.peer);
  if (domain_.failures != nullptr) (void)domain_.failures->RemoveBanBySockaddr(attempt.peer);
  // System and directory accounts have negative ids and no store record to update.
  if (user.record.id > 0) (void)domain_.store.RecordLogin(user.record);
}

std::string LoginRefusalReply(const LoginResult& result) {
  if (result.outcome == LoginOutcome::kAccepted) return {};
  if (result.outcome == LoginOutcome::kPasswordExpired) {
    // An FTP reply of several lines opens with the code and a hyphen and ends at the line with the
    // code and a space, so the last line must stay.
    return "200-" + RefusalText(result) +
           "\r\n"
           "200-Please change password via the PSWD command...\r\n"
           "200 \r\n";
  }
  return "530 " + RefusalText(result) + "\r\n";
}

int LoginRefusalPauseMs(LoginOutcome outcome) {
  // Without a default label a compiler can warn about an outcome added later; the return after the
  // switch covers values outside the enum.
  switch (outcome) {
    case LoginOutcome::kAccepted:
    case LoginOutcome::kPasswordExpired:
      return 0;
    case LoginOutcome::kCodeMailed:
      return 1000;
    case LoginOutcome::kRefused:
    case LoginOutcome::kWrongCode:
    case LoginOutcome::kDisabled:
    case LoginOutcome::kLockedOut:
    case LoginOutcome::kOverAddressLimit:
    case LoginOutcome::kAddressRefused:
    case LoginOutcome::kBanned:
      return 200;
  }
  return 200;
}

bool CountFailureAndBan(AddressFailures* failures, CUT_AccessControl& access,
                        const LoginSettings& settings, const sockaddr* peer, int threshold) {
  // Without a failure table or an address nothing is counted, and no ban starts.
  if (failures == nullptr || peer == nullptr) return false;
  int level = 0;
  // A result of 0 means the failure was counted but started no ban; otherwise the level it filled
  // in goes on to the access list.
  if (failures->CountFailureBySockaddr(peer, threshold, &level) == 0) return false;
  access.AddTemporaryBanSockaddr(peer, settings.banSeconds, level);
  return true;
}

}  // namespace session

#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "session/LoginServer.h"
#include "session/LoginSettings.h"
#include "session/SessionUser.h"

class AddressFailures;
class CRegFuncSrvr;
class CUT_AccessControl;

namespace session {

// Most characters of a user name and of a password a login takes.
inline constexpr size_t kMaxUserName = 99;
inline constexpr size_t kMaxPassword = 100;

enum class LoginOutcome {
  kAccepted,
  kRefused,           // unknown user, wrong password, just expired, or an external login failed
  kWrongCode,         // a pending one-time code was not given
  kCodeMailed,        // a one-time code went out: the next login gives it as the password
  kDisabled,          // disabled, or locked out by the store's lock-out
  kLockedOut,         // the failure count reached the lock-out count
  kOverAddressLimit,  // too many sessions from the address (the address is banned for a while)
  kAddressRefused,    // the user's address rules refuse the address
  kPasswordExpired,   // logged in only to change the password
  kBanned,            // refused, and the address is banned now
};

struct LoginResult {
  LoginOutcome outcome = LoginOutcome::kRefused;
  LoginOutcome bannedFor = LoginOutcome::kRefused;  // kBanned: kRefused, kWrongCode or kDisabled
  bool rootBan = false;                             // kBanned: a login as "root", no user here
  int lockOutMinutes = 0;                           // kLockedOut: the user's lock-out length
};

// The account a name stands for, when no password is at hand (a public-key login).
struct AccountLookUp {
  // The store user's id, or kLoginDirectoryAccount; kLoginRefused or kLoginDisabled: no usable
  // account.
  long id = 0;
  bool loaded = false;         // the record holds the account's (a directory account's template)
  std::string directoryError;  // why the directory did not find the name, when it was asked
};

// Where a login step writes its log lines: `session` lines carry the protocol's session prefix,
// `server` lines go to the server's log as they are.
struct LoginLog {
  std::function<void(int level, std::string_view text)> session;
  std::function<void(int level, std::string_view text)> server;
};

// The domain a login runs in. `failures` may be null (nothing is counted).
struct LoginDomain {
  CRegFuncSrvr& store;
  const LoginSettings& settings;
  LoginServer& server;  // domain number, directory server, per-address limit, bans
  AddressFailures* failures;
  LoginLog log;
};

struct LoginAttempt {
  std::string_view name;  // program text, at most the protocol's length
  std::string_view password;
  const sockaddr* peer = nullptr;
  bool counted = true;     // a refused password counts toward a ban of the address
  bool unchecked = false;  // refused unchecked (credentials the protocol cannot take)
};

// The login of one client, shared by the protocols: the store's check, system (PAM) and
// directory (LDAP) logins, one-time codes, the per-address limit, the user's address rules,
// lock-outs and expired passwords, home folders, and the failure counts and bans that follow
// refusals (none for a refusal that may be the server's failure: ServerFailure). The protocol
// answers each outcome in its own words and pauses after a refusal.
class LoginStep {
public:
  explicit LoginStep(const LoginDomain& domain) : domain_(domain) {}

  // `user` holds the session's state before the login (its root and current folder); it
  // receives the prepared user, which a session takes on kAccepted and kPasswordExpired.
  [[nodiscard]] LoginResult Run(const LoginAttempt& attempt, SessionUser& user);
  // The login of a user whose credential the protocol verified itself (a listed public key): a
  // store user's state stands in for the password check, and no one-time code is asked; with
  // directory logins on, a name the store lacks and the directory holds is a directory account.
  // A password change that is due does not hold the login up.
  [[nodiscard]] LoginResult RunVerified(const LoginAttempt& attempt, SessionUser& user);
  // The store user of that name, else (directory logins on) the directory's, whose record is the
  // domain's template user ("DO7"); `record` receives the record when it loads.
  [[nodiscard]] AccountLookUp LookUpAccount(std::string_view name, CSUser& record);

private:
  // A user id (store user), a CRegFuncSrvr login result otherwise.
  [[nodiscard]] long CheckPassword(const LoginAttempt& attempt, SessionUser& user);
  // True when directory logins are on and the directory holds the name.
  [[nodiscard]] bool DirectoryHolds(std::string_view name, std::string* error = nullptr);
  // The session's record becomes that of an account the store does not hold (`id` -15 or -16).
  static void TakeExternalAccount(const LoginAttempt& attempt, long id, SessionUser& user);
  [[nodiscard]] LoginResult RefusedLogin(const LoginAttempt& attempt, long result);
  // Why a refusal may be the server's failure rather than the client's: the records do not know
  // the name while they could not be read again, or while the process is short of descriptors
  // and the name is looked for where that needs opens (a user database, system or directory
  // accounts). Empty when it is the client's.
  [[nodiscard]] std::string_view ServerFailure(const LoginAttempt& attempt);
  [[nodiscard]] LoginResult DisabledLogin(const LoginAttempt& attempt);
  // False when a one-time code was mailed instead.
  [[nodiscard]] bool SetUpStoreUser(const LoginAttempt& attempt, long id, SessionUser& user,
                                    bool codeAsked = true);
  void SetUpExternalUser(const LoginAttempt& attempt, long result, SessionUser& user);
  void CreateHomeFolder(std::string_view name, long result, SessionUser& user);
  void LockInAccountFolder(std::string_view name, SessionUser& user);
  // The refusals that may follow a good password.
  [[nodiscard]] LoginOutcome CheckAfterPassword(const LoginAttempt& attempt, const CSUser& record);
  void AcceptedLogin(const LoginAttempt& attempt, SessionUser& user);
  // A login the session takes shares the user's quota figure and descriptor share with the
  // user's other sessions.
  void JoinUserShares(const LoginResult& result, SessionUser& user);
  [[nodiscard]] uint32_t DomainId() const;

  const LoginDomain& domain_;
};

// The reply a refused login is answered with ("530 ...\r\n", the password change lines for
// kPasswordExpired); FTP sends it and the web pages show it. Empty for kAccepted.
[[nodiscard]] std::string LoginRefusalReply(const LoginResult& result);

// Milliseconds a protocol waits after answering the outcome, before it goes on or closes.
[[nodiscard]] int LoginRefusalPauseMs(LoginOutcome outcome);

// Counts a failed login of `peer` and, when that starts a ban, bans the address in `access` for
// the domain's ban time. True when a ban started.
bool CountFailureAndBan(AddressFailures* failures, CUT_AccessControl& access,
                        const LoginSettings& settings, const sockaddr* peer, int threshold);

}  // namespace session

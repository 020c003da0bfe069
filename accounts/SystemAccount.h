#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "accounts/AccountAccess.h"

// Where system-account logins are checked: the PAM service, and the folder of its configuration
// (empty: the system's own, /etc/pam.d).
struct SystemAccountOptions {
  std::string service = "kestftp";
  std::string configFolder;
};

enum class SystemLogonResult {
  kAccepted,
  kRefused,      // unknown account, wrong password, name or password not acceptable
  kExpired,      // the account or its password has expired
  kUnavailable,  // PAM could not be started
};

// Password checks of the machine's own accounts through PAM (authentication, then account
// management). Names and passwords are checked before PAM sees them: an empty, over-long or
// control-character name, the name "anonymous", and an empty password or one holding a NUL are
// refused without asking PAM. Calls are serialised (PAM modules need not be thread-safe); the
// modules' failure delay is left to the callers, which pause after failures themselves.
class SystemAccount {
public:
  explicit SystemAccount(SystemAccountOptions options = SystemAccountOptions());
  SystemAccount(const SystemAccount&) = delete;
  SystemAccount& operator=(const SystemAccount&) = delete;

  void SetOptions(SystemAccountOptions options);

  [[nodiscard]] SystemLogonResult Authenticate(std::string_view user, std::string_view password);

  // Authenticate, then look the account up (NSS) for its file-system identity. True with the
  // token filled when both succeed.
  [[nodiscard]] bool Logon(std::string_view user, std::string_view password, AccountToken& token);

  // The checks made before PAM.
  [[nodiscard]] static bool IsAcceptableName(std::string_view user);

private:
  std::mutex lock_;
  SystemAccountOptions options_;  // guarded by lock_
};

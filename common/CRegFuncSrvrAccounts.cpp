// System accounts (PAM) and directory accounts (LDAP) of the configuration store, and the rights
// a directory account works with.
#include <string>

#include "common/AccountAccess.h"
#include "common/CRegFuncSrvr.h"
#include "common/CSDomain.h"
#include "common/CSUser.h"
#include "common/DirectoryAccount.h"
#include "common/SystemAccount.h"

// The store's checkers of system and directory accounts.
class AccountServices {
public:
  SystemAccount system;
  DirectoryAccount directory;
};

// The delete stands where the class is complete; through a mere forward declaration the members'
// destructors could not be run.
void AccountServicesDeleter::operator()(AccountServices* services) const { delete services; }

// The caller owns the result and must release it through AccountServicesDeleter.
AccountServices* NewAccountServices() { return new AccountServices(); }

SystemAccount& CRegFuncSrvr::SystemAccounts() { return accounts_->system; }

bool CRegFuncSrvr::LogonWindowsUser(std::string_view /*windowsDomain*/, std::string_view user,
                                    std::string_view password, AccountToken& token) {
  // These names are refused before the system is asked, whatever the password. The comparison is
  // exact, so "Anonymous" goes on to the logon.
  if (user.empty() || user == "anonymous") return false;
  return accounts_->system.Logon(user, password, token);
}

bool CRegFuncSrvr::CheckWindowsPassword(uint32_t /*domainId*/, std::string_view windowsDomain,
                                        std::string_view user, std::string_view password) {
  // The token is needed just for the call and is dropped; the caller learns whether the logon
  // succeeded, not the account's rights.
  AccountToken token;
  return LogonWindowsUser(windowsDomain, user, password, token);
}

int CRegFuncSrvr::LookupADHome(uint32_t /*domainId*/, std::string_view server, std::string_view base,
                               std::string_view user, std::string_view password, std::string& home,
                               std::string* error) {
  std::string reason;
  const int result = accounts_->directory.LookupHome(server, base, user, password, home, reason);
  // The text is collected locally so that callers may pass null. It is copied on success too, so a
  // message from an earlier call does not survive.
  if (error != nullptr) *error = reason;
  // Any result but kDirectoryAccount becomes 0, which leaves the error text as the way to tell
  // failures apart.
  return result == kDirectoryAccount ? static_cast<int>(kLoginDirectoryAccount) : 0;
}

int CRegFuncSrvr::FindADUser(std::string_view server, std::string_view base, std::string_view user,
                             std::string* error) {
  std::string reason;
  const int result = accounts_->directory.FindUser(server, base, user, reason);
  if (error != nullptr) *error = reason;
  return result == kDirectoryAccount ? static_cast<int>(kLoginDirectoryAccount) : 0;
}

AccountToken CRegFuncSrvr::DirectoryAccountToken(uint32_t domainId, std::string_view user) {
  AccountToken token;
  platform::AccountIds ids;
  // A system account of the same name takes precedence over the domain's template user. The name
  // is checked first, so an unacceptable one never reaches the lookup.
  if (SystemAccount::IsAcceptableName(user) && platform::LookupAccount(user, ids)) {
    token.ids = std::move(ids);
    return token;
  }
  CSDomain domain;
  domain.id = domainId;
  // When the domain cannot be loaded the token keeps its default values, and the caller gets no
  // other sign of it.
  if (LoadDomain(domain)) token.templateUserId = domain.templateUser;
  return token;
}

// System accounts (PAM) and directory accounts (LDAP) of the configuration store, and the rights
// a directory account works with.
#include <string>

#include "accounts/AccountAccess.h"
#include "accounts/DirectoryAccount.h"
#include "accounts/SystemAccount.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

// The store's checkers of system and directory accounts.
class AccountServices {
public:
  SystemAccount system;
  DirectoryAccount directory;
};

// Runs where AccountServices is a complete type, so the destructors of both members run. A delete
// in code that sees only a forward declaration would not guarantee that.
void AccountServicesDeleter::operator()(AccountServices* services) const { delete services; }

AccountServices* NewAccountServices() { return new AccountServices(); }

SystemAccount& CRegFuncSrvr::SystemAccounts() { return accounts_->system; }

bool CRegFuncSrvr::LogonSystemUser(std::string_view /*windowsDomain*/, std::string_view user,
                                   std::string_view password, AccountToken& token) {
  // These two names are refused before the account check runs, and token stays as the caller
  // passed it.
  if (user.empty() || user == "anonymous") return false;
  return accounts_->system.Logon(user, password, token);
}

bool CRegFuncSrvr::CheckSystemPassword(uint32_t /*domainId*/, std::string_view windowsDomain,
                                       std::string_view user, std::string_view password) {
  // Receives the logon result and is dropped on return, so the caller learns only whether the
  // password was accepted.
  AccountToken token;
  return LogonSystemUser(windowsDomain, user, password, token);
}

int CRegFuncSrvr::LookupDirectoryHome(uint32_t /*domainId*/, std::string_view server,
                                      std::string_view base, std::string_view user,
                                      std::string_view password, std::string& home,
                                      std::string* error) {
  // A local target, because error may be null while LookupHome needs a string to write to.
  std::string reason;
  const int result = accounts_->directory.LookupHome(server, base, user, password, home, reason);
  // Copied after a success as well, so a text left in error by an earlier call is replaced.
  if (error != nullptr) *error = reason;
  return result == kDirectoryAccount ? static_cast<int>(kLoginDirectoryAccount) : 0;
}

int CRegFuncSrvr::FindDirectoryUser(std::string_view server, std::string_view base,
                                    std::string_view user, std::string* error) {
  std::string reason;
  const int result = accounts_->directory.FindUser(server, base, user, reason);
  if (error != nullptr) *error = reason;
  // As in LookupDirectoryHome, the checker's result is reduced to two values:
  // kLoginDirectoryAccount for a directory account and 0 for every other outcome.
  return result == kDirectoryAccount ? static_cast<int>(kLoginDirectoryAccount) : 0;
}

// Tries a system account of the same name first and falls back to the domain's template user. The
// token carries either ids or templateUserId, not both.
AccountToken CRegFuncSrvr::DirectoryAccountToken(uint32_t domainId, std::string_view user) {
  AccountToken token;
  platform::AccountIds ids;
  // The name test comes first, so LookupAccount is never asked about a name that SystemAccount
  // would not accept.
  if (SystemAccount::IsAcceptableName(user) && platform::LookupAccount(user, ids)) {
    token.ids = std::move(ids);
    return token;
  }
  CSDomain domain;
  domain.id = domainId;
  // If the domain cannot be loaded, the token goes back as it was constructed.
  if (LoadDomain(domain)) token.templateUserId = domain.templateUser;
  return token;
}

#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

// Login result of a directory account.
inline constexpr int kDirectoryAccount = -16;

// Logins of directory accounts over LDAP (OpenLDAP libldap). The server is the domain's
// directory server text (a host, host:port, or an ldap://, ldaps:// or ldapi:// URI), else the
// standard client configuration (ldap.conf, LDAPURI); the base is the domain's directory path,
// else the client configuration's BASE, else the server's naming context. A user is found by
// "(|(sAMAccountName=name)(uid=name))" under the base, the name escaped as a filter value.
//
// Passwords are checked by a simple bind as the user's entry, only over TLS (ldaps, or StartTLS
// before any bind) unless every server named is on the loopback interface. An empty password is
// refused before any bind, since an empty simple bind is an anonymous one and succeeds.
class DirectoryAccount {
public:
  explicit DirectoryAccount(std::chrono::seconds timeout = std::chrono::seconds(10));
  DirectoryAccount(const DirectoryAccount&) = delete;
  DirectoryAccount& operator=(const DirectoryAccount&) = delete;

  // kDirectoryAccount when the directory accepts the name and password, with the entry's
  // "homeDirectory" in `home` (empty when it has none); else 0 with the reason in `error`.
  // Once an anonymous look-up has been refused, later logins bind with the name as given first
  // (a directory that allows no anonymous search: name@domain or a DN).
  [[nodiscard]] int LookupHome(std::string_view server, std::string_view base, std::string_view user,
                               std::string_view password, std::string& home, std::string& error);

  // kDirectoryAccount when the directory holds the user (CN=name below the base, or an entry
  // the user filter finds); else 0 with "AD error - %s" in `error`. Never binds as anyone.
  [[nodiscard]] int FindUser(std::string_view server, std::string_view base, std::string_view user,
                             std::string& error);

  // Set once an anonymous look-up has failed; never cleared.
  [[nodiscard]] bool AnonymousFailed() const { return anonymousFailed_; }

  // The checks made before the directory sees a name: not empty, at most 99 bytes, no control
  // character.
  [[nodiscard]] static bool IsAcceptableName(std::string_view user);

private:
  const std::chrono::seconds timeout_;
  std::atomic<bool> anonymousFailed_{false};
};

// A value escaped for an LDAP search filter (RFC 4515): "*", "(", ")", "\" and NUL become "\xx".
[[nodiscard]] std::string EscapeFilterValue(std::string_view value);

// A value escaped for a distinguished name (RFC 4514): the special characters get a "\" before
// them, a leading "#" or blank and a trailing blank too, NUL becomes "\00".
[[nodiscard]] std::string EscapeDnValue(std::string_view value);

// The URI a directory server text names: a text with "://" as it is, else "ldap://" and the text.
// Empty for an empty text (the client configuration decides).
[[nodiscard]] std::string DirectoryUri(std::string_view server);

// True when every server of a URI list (blank separated) is on the loopback interface or is
// reached through a local socket (ldapi).
[[nodiscard]] bool IsLoopbackUri(std::string_view uris);

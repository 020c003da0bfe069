/*
 * Checks names and passwords against an LDAP directory. Each call that gets past the name and
 * password checks opens its own Session, which sets up the handle and starts TLS where the URI
 * needs it; only a session that is Ready() may bind, and searches for users follow the bind. A
 * login first looks the user up anonymously to learn the entry's DN, then binds as that DN with
 * the password. Once anonymous access is refused, a flag kept in the object sends later logins
 * straight to a bind with the given name.
 */
#include "accounts/DirectoryAccount.h"

#include <arpa/inet.h>
#include <ldap.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxNameLength = 99;
constexpr size_t kMaxPasswordLength = 511;
const char* const kHomeAttribute = "homeDirectory";

struct LdapDeleter {
  // Unbinding also frees the handle, so it is needed even for a session that never bound.
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using LdapPtr = std::unique_ptr<LDAP, LdapDeleter>;

struct MessageDeleter {
  void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageDeleter>;

struct MemDeleter {
  void operator()(char* text) const { ldap_memfree(text); }
};
using LdapText = std::unique_ptr<char, MemDeleter>;

struct ValuesDeleter {
  void operator()(berval** values) const { ldap_value_free_len(values); }
};
using ValuesPtr = std::unique_ptr<berval*, ValuesDeleter>;

struct UrlDeleter {
  void operator()(LDAPURLDesc* url) const { ldap_free_urldesc(url); }
};
using UrlPtr = std::unique_ptr<LDAPURLDesc, UrlDeleter>;

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  const std::string copy(host);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, copy.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Calls `visit(url)` for each URI of a blank-separated list; false when one does not parse.
template <typename Visit>
bool ForEachUri(std::string_view uris, Visit visit) {
  size_t start = 0;
  bool any = false;
  while (start < uris.size()) {
    size_t end = uris.find_first_of(" \t,", start);
    if (end == std::string_view::npos) end = uris.size();
    if (end > start) {
      const std::string one(uris.substr(start, end - start));
      LDAPURLDesc* raw = nullptr;
      if (ldap_url_parse(one.c_str(), &raw) != LDAP_URL_SUCCESS) return false;
      UrlPtr url(raw);
      if (!visit(*url)) return false;
      any = true;
    }
    start = end + 1;
  }
  // A list without a single URI gives false, so an empty text counts neither as secure nor as
  // loopback.
  return any;
}

bool IsSecureUri(std::string_view uris) {
  return ForEachUri(uris, [](const LDAPURLDesc& url) {
    const std::string scheme = url.lud_scheme ? url.lud_scheme : "";
    return scheme == "ldaps" || scheme == "ldapi" || (url.lud_host && IsLoopbackHost(url.lud_host));
  });
}

std::string LdapError(int rc) { return ldap_err2string(rc); }

class Session {
public:
  Session(std::string_view server, std::chrono::seconds timeout) {
    const std::string uri = DirectoryUri(server);
    LDAP* raw = nullptr;
    // A null URI makes libldap take the server from the client configuration.
    rc_ = ldap_initialize(&raw, uri.empty() ? nullptr : uri.c_str());
    if (rc_ != LDAP_SUCCESS) return;
    ld_.reset(raw);
    const int version = LDAP_VERSION3;
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ldap_set_option(ld_.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    // With referrals off, libldap does not go on to servers other than those named, which would
    // not have passed the TLS step below.
    ldap_set_option(ld_.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    ldap_set_option(ld_.get(), LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld_.get(), LDAP_OPT_TIMEOUT, &limit);
    timeLimit_ = static_cast<int>(timeout.count());
    char* used = nullptr;
    // The URI is read back from the handle, because with an empty server text only libldap knows
    // which servers the configuration named.
    ldap_get_option(ld_.get(), LDAP_OPT_URI, &used);
    const LdapText usedUri(used);
    if (used == nullptr || IsSecureUri(used)) return;
    rc_ = ldap_start_tls_s(ld_.get(), nullptr, nullptr);
    // StartTLS also fails when TLS already runs on the connection, and that is as good as success.
    // Any other failure stays in rc_, so Ready() is false and the callers stop before a password
    // is sent.
    if (rc_ != LDAP_SUCCESS && ldap_tls_inplace(ld_.get())) rc_ = LDAP_SUCCESS;
  }

  // Must be checked before any other call that talks to the server, since those use ld_ without
  // testing it.
  [[nodiscard]] bool Ready() const { return ld_ && rc_ == LDAP_SUCCESS; }
  [[nodiscard]] int Result() const { return rc_; }
  [[nodiscard]] std::string Error() const { return rc_ == LDAP_SUCCESS ? "" : LdapError(rc_); }

  int Bind(const std::string& dn, std::string_view password) {
    // The bind takes a pointer to non-const characters, hence the copy. It is wiped with
    // explicit_bzero, which the compiler may not drop as a dead store.
    std::string secret(password);
    berval credential{secret.size(), secret.data()};
    rc_ = ldap_sasl_bind_s(ld_.get(), dn.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr, nullptr,
                           nullptr);
    explicit_bzero(secret.data(), secret.size());
    return rc_;
  }

  int BindAnonymously() {
    berval none{0, nullptr};
    rc_ = ldap_sasl_bind_s(ld_.get(), nullptr, LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
    return rc_;
  }

  // The first value of the attribute in the first entry found; `found` tells whether an entry
  // was found at all.
  int Search(const std::string& base, int scope, const std::string& filter, const char* attribute,
             bool& found, std::string& dn, std::string& value) {
    found = false;
    char* attributes[] = {const_cast<char*>(attribute), nullptr};
    timeval limit{timeLimit_, 0};
    LDAPMessage* raw = nullptr;
    // The size limit of 1 makes a server with several matches report an exceeded limit along with
    // the first entry. That result is turned into success below, so it must not be treated as a
    // failure before then.
    rc_ = ldap_search_ext_s(ld_.get(), base.c_str(), scope, filter.c_str(), attributes, 0, nullptr,
                            nullptr, &limit, 1, &raw);
    MessagePtr result(raw);
    if (rc_ == LDAP_SIZELIMIT_EXCEEDED) rc_ = LDAP_SUCCESS;
    if (rc_ != LDAP_SUCCESS) return rc_;
    LDAPMessage* entry = ldap_first_entry(ld_.get(), result.get());
    // No match is still LDAP_SUCCESS: callers must test `found`, and `dn` and `value` keep what
    // they held before.
    if (entry == nullptr) return rc_;
    found = true;
    const LdapText entryDn(ldap_get_dn(ld_.get(), entry));
    dn = entryDn ? entryDn.get() : "";
    const ValuesPtr values(ldap_get_values_len(ld_.get(), entry, attribute));
    value.clear();
    if (values && values.get()[0] != nullptr) {
      // Copied by length, as an LDAP value is counted bytes and may hold a NUL.
      value.assign(values.get()[0]->bv_val, values.get()[0]->bv_len);
    }
    return rc_;
  }

  // The explicit base, else the client configuration's, else the server's naming context.
  std::string Base(std::string_view base) {
    if (!base.empty()) return std::string(base);
    char* configured = nullptr;
    ldap_get_option(ld_.get(), LDAP_OPT_DEFBASE, &configured);
    const LdapText owned(configured);
    if (configured != nullptr && *configured != '\0') return configured;
    return NamingContext();
  }

  std::string NamingContext() {
    bool found = false;
    std::string dn;
    std::string context;
    // Reads the server's root entry (empty base, base scope). Active Directory names its main
    // context in the first attribute; other servers list theirs in the second, of which Search
    // takes the first value. A failed search or no value gives an empty context.
    for (const char* attribute : {"defaultNamingContext", "namingContexts"}) {
      if (Search("", LDAP_SCOPE_BASE, "(objectClass=*)", attribute, found, dn, context) != LDAP_SUCCESS) {
        return {};
      }
      if (!context.empty()) return context;
    }
    return {};
  }

  int FindUserEntry(const std::string& base, std::string_view user, bool& found, std::string& dn,
                    std::string& home) {
    // Escaping keeps the name from changing the filter: "a*b" is searched as "a\2ab" and matches
    // only that literal name, not everything that begins with a and ends with b.
    const std::string value = EscapeFilterValue(user);
    const std::string filter = "(|(sAMAccountName=" + value + ")(uid=" + value + "))";
    return Search(base, LDAP_SCOPE_SUBTREE, filter, kHomeAttribute, found, dn, home);
  }

private:
  LdapPtr ld_;
  int rc_ = LDAP_SUCCESS;
  int timeLimit_ = 10;
};

// An anonymous bind that is refused, or a search that anonymous users may not make.
bool IsAnonymousRefusal(int rc) {
  return rc == LDAP_INSUFFICIENT_ACCESS || rc == LDAP_OPERATIONS_ERROR || rc == LDAP_UNWILLING_TO_PERFORM ||
         rc == LDAP_INAPPROPRIATE_AUTH || rc == LDAP_STRONG_AUTH_REQUIRED || rc == LDAP_CONFIDENTIALITY_REQUIRED ||
         rc == LDAP_INVALID_CREDENTIALS;
}

}  // namespace

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeDnValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // strchr also finds the terminating NUL of its list, so NUL has to be excluded here; it gets
    // its own form below.
    const bool special = std::strchr(",+\"\\<>;=", c) != nullptr && c != '\0';
    // A value of one blank is both first and last but still gets a single backslash. Blanks inside
    // are left alone: "Doe, J" becomes "Doe\, J".
    const bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (special || edge) out += '\\';
    out += c;
  }
  return out;
}

std::string DirectoryUri(std::string_view server) {
  if (server.empty()) return {};
  if (server.find("://") != std::string_view::npos) return std::string(server);
  return "ldap://" + std::string(server);
}

bool IsLoopbackUri(std::string_view uris) {
  // Unlike IsSecureUri, an ldaps URI does not count by its scheme: its host must be loopback too.
  return ForEachUri(uris, [](const LDAPURLDesc& url) {
    const std::string scheme = url.lud_scheme ? url.lud_scheme : "";
    return scheme == "ldapi" || (url.lud_host && IsLoopbackHost(url.lud_host));
  });
}

DirectoryAccount::DirectoryAccount(std::chrono::seconds timeout) : timeout_(timeout) {}

bool DirectoryAccount::IsAcceptableName(std::string_view user) {
  if (user.empty() || user.size() > kMaxNameLength) return false;
  for (const char c : user) {
    // The cast keeps bytes of 128 and above, as in UTF-8 names, from being negative and so refused
    // as control characters.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

int DirectoryAccount::LookupHome(std::string_view server, std::string_view base, std::string_view user,
                                 std::string_view password, std::string& home, std::string& error) {
  home.clear();
  error.clear();
  if (!IsAcceptableName(user)) {
    error = "Invalid user name";
    return 0;
  }
  if (password.empty() || password.size() > kMaxPasswordLength) {
    error = "Invalid credentials";
    return 0;
  }
  Session session(server, timeout_);
  if (!session.Ready()) {
    error = session.Error();
    return 0;
  }
  bool found = false;
  std::string dn;
  if (!anonymousFailed_) {
    int rc = session.BindAnonymously();
    std::string searchBase;
    if (rc == LDAP_SUCCESS) {
      searchBase = session.Base(base);
      rc = session.FindUserEntry(searchBase, user, found, dn, home);
    }
    if (rc == LDAP_SUCCESS) {
      if (!found) {
        error = LdapError(LDAP_NO_SUCH_OBJECT);
        return 0;
      }
      // This bind is the password check; it replaces the anonymous identity on the same
      // connection.
      if (session.Bind(dn, password) != LDAP_SUCCESS) {
        error = session.Error();
        return 0;
      }
      // Some directories hide the home from anonymous users, so it is looked up again as the user.
      // The result is ignored because the password has already been accepted.
      if (home.empty()) (void)session.FindUserEntry(searchBase, user, found, dn, home);
      return kDirectoryAccount;
    }
    // Only a refusal of anonymous access leads to the direct bind. Other errors, such as a server
    // that is down, end this login and leave the flag unset, so the next one tries anonymously
    // again.
    if (!IsAnonymousRefusal(rc)) {
      error = LdapError(rc);
      return 0;
    }
    anonymousFailed_ = true;
  }
  // The directory itself must understand the name as given here. The search after it only fetches
  // the home; if it fails, the login still stands.
  if (session.Bind(std::string(user), password) != LDAP_SUCCESS) {
    error = session.Error();
    return 0;
  }
  (void)session.FindUserEntry(session.Base(base), user, found, dn, home);
  return kDirectoryAccount;
}

int DirectoryAccount::FindUser(std::string_view server, std::string_view base, std::string_view user,
                               std::string& error) {
  error.clear();
  auto fail = [&error](const std::string& text) {
    error = "AD error - " + text;
    return 0;
  };
  if (!IsAcceptableName(user)) return fail(LdapError(LDAP_INVALID_DN_SYNTAX));
  Session session(server, timeout_);
  if (!session.Ready()) return fail(session.Error());
  if (session.BindAnonymously() != LDAP_SUCCESS) return fail(session.Error());
  const std::string context = base.empty() ? session.Base({}) : std::string(base);
  if (context.empty()) return fail(LdapError(LDAP_NO_SUCH_OBJECT));
  // Without an explicit base the user is first expected in the "Users" container: "Doe, J" under
  // "DC=example,DC=org" gives "CN=Doe\, J,CN=Users,DC=example,DC=org".
  const std::string parent = base.empty() ? "CN=Users," + context : context;
  bool found = false;
  std::string dn;
  std::string unused;
  const std::string userDn = "CN=" + EscapeDnValue(user) + "," + parent;
  // The attribute name "1.1" asks for no attributes, since only the entry's existence matters.
  int rc = session.Search(userDn, LDAP_SCOPE_BASE, "(objectClass=*)", "1.1", found, dn, unused);
  if (rc == LDAP_SUCCESS && found) return kDirectoryAccount;
  // A miss or an error of the direct read is not reported; the filter then searches the whole
  // context, not just `parent`.
  rc = session.FindUserEntry(context, user, found, dn, unused);
  if (rc != LDAP_SUCCESS) return fail(LdapError(rc));
  if (!found) return fail(LdapError(LDAP_NO_SUCH_OBJECT));
  return kDirectoryAccount;
}

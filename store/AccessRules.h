#pragma once

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/ServerAccess.h"

class CRegFuncSrvr;
class CUT_AccessControl;
class CUT_StringList;

// One access rule as a list takes it: list 0 allows, list 1 denies; `to` is empty for a single
// address.
struct AccessRule {
  int list = 0;
  std::string from;
  std::string to;
};

// Reads a rule text "<list>,<address part>". The address part is an address, a range "a-b", an
// IPv4 pattern with "*" for whole bytes (10.1.*.* is 10.1.0.0-10.1.255.255), or, in the allow
// list only, a host name, replaced by its first IPv4 address (kept as it is when it does not
// resolve). nullopt for an empty text or one without a comma.
[[nodiscard]] std::optional<AccessRule> ParseAccessRule(std::string_view text);

// Whether an address part is one the lists read as meant: an IPv4 or IPv6 address, a range of two
// addresses of one family ("a-b"), an IPv4 pattern with "*" for whole bytes, or, for the allow
// list only, a host name (letters, digits, "-" and ".", at least one letter).
[[nodiscard]] bool IsValidRuleAddress(int list, std::string_view address);

// Adds every rule to the lists of `access`, in order, without clearing them.
void AddAccessRules(CUT_AccessControl& access, std::span<const std::string> rules);

// Adds the server-wide rules (the store's rule list "Access") to a server's lists. Returns 1.
int LoadAccessRules(CRegFuncSrvr& store, CUT_AccessControl& access);

// 1 when the user's own rules let the client's address in (no rules: allowed), else 0.
[[nodiscard]] int CheckAccessRules(const CUT_StringList& rules, const sockaddr* address);

// Reloads the server-wide rules into every active server of every slot (FTP, web and SSH), each
// server's allow and deny lists replaced in one step, its temporary bans kept. Stops early once
// `running` says no. Writes "Reloaded access rules..." to the system log once per slot that was
// reloaded; returns their number.
int ReloadAllAccessRules(CRegFuncSrvr& store, std::span<const DomainServers> slots,
                         const std::function<bool()>& running = {});

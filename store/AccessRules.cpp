#include "store/AccessRules.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/AddressFailures.h"
#include "net/CUT_AccessControl.h"
#include "platform/CUT_StringList.h"
#include "store/CRegFuncSrvr.h"
#include "text/TextEdits.h"

namespace {

// inet_pton takes only the full four-number form, so a shorthand such as "10.1" is no address
// here.
bool IsDottedIPv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Texts that can be no host name: addresses, ranges of addresses, patterns.
bool CannotBeHostName(const std::string& text) {
  if (text.find_first_of(":*") != std::string::npos) return true;
  const size_t dash = text.find('-');
  return dash != std::string::npos && IsDottedIPv4(text.substr(0, dash)) && IsDottedIPv4(text.substr(dash + 1));
}

// Frees the whole result list on each way out of ResolveIPv4, the failing inet_ntop included.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// The first IPv4 address of a host name, as dotted text.
std::optional<std::string> ResolveIPv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  // Blocks the caller until the resolver answers or gives up. The service "21" only sets the port
  // in the result, which is not read.
  if (getaddrinfo(name.c_str(), "21", &hints, &raw) != 0 || raw == nullptr) return std::nullopt;
  const std::unique_ptr<addrinfo, AddrInfoDeleter> found(raw);
  char text[INET_ADDRSTRLEN] = {};
  // The cast holds because the hints ask for AF_INET results only.
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

// "a.b.c.d" with at least one "*" standing for a whole byte and numbers 0-255 elsewhere.
bool IsIPv4Pattern(std::string_view text) {
  int fields = 0;
  bool star = false;
  for (;;) {
    const size_t dot = text.find('.');
    // Without a further dot, `dot` is npos and substr yields the whole rest as the last field.
    const std::string_view field = text.substr(0, dot);
    ++fields;
    if (field == "*") {
      star = true;
    } else if (field.empty() || field.size() > 3 ||
               field.find_first_not_of("0123456789") != std::string_view::npos ||
               std::atoi(std::string(field).c_str()) > 255) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return fields == 4 && star;
}

// Letters, digits, "-" and "."; at least one letter, so a mistyped address is no name.
bool IsHostName(std::string_view text) {
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  return std::any_of(text.begin(), text.end(), letter) &&
         std::all_of(text.begin(), text.end(), [&](char c) {
           return letter(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' ||
                  c == '.';
         });
}

std::vector<std::string> RulesOf(const CUT_StringList& list) {
  std::vector<std::string> rules;
  for (int i = 0; i < list.EntryCount(); ++i) {
    if (const std::string* text = list.EntryText(i)) rules.push_back(*text);
  }
  return rules;
}

}  // namespace

std::optional<AccessRule> ParseAccessRule(std::string_view text) {
  const size_t comma = text.find(',');
  if (text.empty() || comma == std::string_view::npos) return std::nullopt;
  AccessRule rule;
  rule.list = std::atoi(std::string(text.substr(0, comma)).c_str());
  std::string address(text.substr(comma + 1));
  if (rule.list == CUT_AccessControl::kAllowList && !address.empty() && !IsDottedIPv4(address) &&
      !CannotBeHostName(address)) {
    if (std::optional<std::string> resolved = ResolveIPv4(address)) {
      // The name is resolved once, while parsing, so a later DNS change counts only when the rules
      // are parsed again.
      rule.from = *resolved;
      return rule;
    }
  }
  const size_t dash = address.find('-');
  if (dash != std::string::npos) {
    rule.from = address.substr(0, dash);
    rule.to = address.substr(dash + 1);
  } else if (address.find('*') != std::string::npos) {
    rule.from = address;
    rule.to = address;
    ReplaceAll(rule.from, "*", "0");
    ReplaceAll(rule.to, "*", "255");
  } else {
    rule.from = address;
  }
  return rule;
}

bool IsValidRuleAddress(int list, std::string_view address) {
  Address16 from{};
  Address16 to{};
  bool fromV6 = false;
  bool toV6 = false;
  if (ParseAddressText(address, from, fromV6)) return true;
  const size_t dash = address.find('-');
  if (dash != std::string_view::npos && ParseAddressText(address.substr(0, dash), from, fromV6) &&
      ParseAddressText(address.substr(dash + 1), to, toV6)) {
    return fromV6 == toV6;
  }
  if (IsIPv4Pattern(address)) return true;
  return list == CUT_AccessControl::kAllowList && IsHostName(address);
}

void AddAccessRules(CUT_AccessControl& access, std::span<const std::string> rules) {
  for (const std::string& text : rules) {
    const std::optional<AccessRule> rule = ParseAccessRule(text);
    // A text that does not parse is skipped and the rules after it still apply.
    if (!rule) continue;
    access.AddRangeText(rule->list, rule->from.c_str(), rule->to.empty() ? nullptr : rule->to.c_str());
  }
}

int LoadAccessRules(CRegFuncSrvr& store, CUT_AccessControl& access) {
  AddAccessRules(access, store.ReadStringList("Access"));
  return 1;
}

int CheckAccessRules(const CUT_StringList& rules, const sockaddr* address) {
  // The lists are built anew for each check, so an allow rule that names a host costs a lookup
  // every time.
  CUT_AccessControl access;
  AddAccessRules(access, RulesOf(rules));
  return access.IsSockaddrAllowed(address);
}

int ReloadAllAccessRules(CRegFuncSrvr& store, std::span<const DomainServers> slots,
                         const std::function<bool()>& running) {
  // Rules are read and host names resolved once, before the first server is touched; every active
  // server then gets the same ranges.
  CUT_AccessControl staged;
  (void)LoadAccessRules(store, staged);
  int reloaded = 0;
  for (const DomainServers& slot : slots) {
    // An empty `running` means no early stop. The test sits between slots, so a slot that was
    // begun is finished.
    if (running && !running()) break;
    bool any = false;
    for (ServerAccess* server : slot.servers) {
      if (!server->AccessListsActive()) continue;
      server->AccessLists().ReplaceRanges(staged);
      any = true;
    }
    // A slot without an active server is neither logged nor counted.
    if (!any) continue;
    store.WriteServerLog(0, "Reloaded access rules...");
    ++reloaded;
  }
  return reloaded;
}

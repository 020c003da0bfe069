/*
 * Turns access rules kept as text into address ranges and tests an address against them. The
 * stored rules fill an access control the caller keeps, while a passed rule list gets a temporary
 * one for a single test.
 */
#pragma once
// Interim stand-ins for the access-rule and quota functions of the accounts layer, replaced by
// them once they are in.
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/CRegFuncSrvr.h"
#include "common/CSUser.h"
#include "net/CUT_AccessControl.h"
#include "net/CUT_StringList.h"

namespace pending {

inline void AddRules(CUT_AccessControl& access, const std::vector<std::string>& rules) {
  for (const std::string& rule : rules) {
    const size_t comma = rule.find(',');
    if (comma == std::string::npos) continue;
    const int list = std::atoi(rule.c_str());
    std::string from = rule.substr(comma + 1);
    std::string to;
    if (const size_t dash = from.find('-'); dash != std::string::npos) {
      to = from.substr(dash + 1);
      from.resize(dash);
    } else if (from.find('*') != std::string::npos) {
      to = from;
      for (size_t at = 0; (at = from.find('*', at)) != std::string::npos;) from.replace(at, 1, "0");
      for (size_t at = 0; (at = to.find('*', at)) != std::string::npos;) to.replace(at, 1, "255");
    }
    access.AddRangeText(list, from.c_str(), to.empty() ? nullptr : to.c_str());
  }
}

inline bool LoadAccessRules(CRegFuncSrvr& store, CUT_AccessControl& access) {
  AddRules(access, store.ReadStringList("Access"));
  return true;
}

inline bool CheckAccessRules(CRegFuncSrvr&, const CUT_StringList& rules, const sockaddr* address) {
  std::vector<std::string> texts;
  for (int i = 0; i < rules.EntryCount(); ++i) {
    if (const std::string* text = rules.EntryText(i)) texts.push_back(*text);
  }
  // No rules means no restriction, so the address is not looked at.
  if (texts.empty()) return true;
  CUT_AccessControl access;
  AddRules(access, texts);
  return access.IsSockaddrAllowed(address) != 0;
}

inline bool RecalcUsedBytes(CRegFuncSrvr&, CSUser&) { return true; }

}  // namespace pending

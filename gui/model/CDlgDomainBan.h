#pragma once

#include <string>

struct CSDomain;

// Auto-ban options ("Auto-ban options", 22).
class CDlgDomainBan {
public:
  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  [[nodiscard]] std::string Check() const;

  std::string banSeconds = "0";  // BANS
  std::string failures = "0";    // BANA
};

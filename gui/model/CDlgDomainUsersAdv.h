#pragma once

#include <string>

struct CSDomain;

// The directory base ("Domain settings", 1073).
class CDlgDomainUsersAdv {
public:
  static constexpr size_t kMaxBaseChars = 99;

  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  [[nodiscard]] std::string Check() const;

  std::string baseDn;  // D10
};

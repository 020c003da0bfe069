#pragma once

#include <string>

struct CSDomain;

// Advanced connection settings ("Advanced connection settings", 24).
class CDlgDomainAdvConn {
public:
  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  [[nodiscard]] std::string Check() const;

  std::string acceptMaximum = "10";  // ACCNT
};

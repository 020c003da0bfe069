#pragma once

#include <string>

struct CSDomain;

// HTTPS settings ("HTTPs settings", 1070): the port box and the folder listing's row template,
// header and footer.
class CDlgHttpsSettings {
public:
  static constexpr size_t kMaxTemplateChars = 4095;

  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  [[nodiscard]] std::string Check() const;

  std::string port = "443";  // DHSP, PortsHTTPS
  std::string row;           // HTML
  std::string header;        // HTMLH
  std::string footer;        // HTMLF
};

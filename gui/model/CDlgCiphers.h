#pragma once

#include <string>
#include <vector>

// The cipher list: nothing fills it and it changes nothing.
class CDlgCiphers {
public:
  [[nodiscard]] const std::vector<std::string>& Ciphers() const { return ciphers_; }

private:
  std::vector<std::string> ciphers_;
};

#pragma once

#include <string>

class CSUser;

// The Miscellaneous page: the user's own log and the listing format. "sftpv4" has no control and
// stays as loaded.
class CUserPropsMisc {
public:
  static constexpr size_t kMaxPathChars = 4095;

  void Load(const CSUser& user);
  [[nodiscard]] std::string Check() const;
  void Save(CSUser& user) const;

  std::string userLog;
  int legacyListing = 0;
};

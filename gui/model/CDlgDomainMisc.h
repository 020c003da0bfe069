#pragma once

#include <array>
#include <string>
#include <string_view>

class DialogPrompter;
struct CSDomain;

// Miscellaneous settings ("Misc settings", 34): listing, time-out and retry numbers, the password
// level and one-time codes; allowing symbolic links asks first.
class CDlgDomainMisc {
public:
  static constexpr std::array<std::string_view, 3> kPasswordLevels = {
      "0 - Ignore password complexity", "1 - Upper/Lower/Number", "2 - Upper/Lower/Number/Special"};

  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  [[nodiscard]] std::string Check() const;
  // The selected entry of the password level list; -1 when the level is none of them.
  [[nodiscard]] int PasswordEntry() const;
  // A click on "Allow symbolic links" (3006), the box already read: checking it asks first; No
  // clears it again.
  void OnSymbolicLinks(DialogPrompter& prompter);

  int passwordLevel = 1;              // PWC
  int dirWildcardsOff = 0;            // DWC
  int symbolicLinks = 0;              // ASL
  std::string listingLimit = "0";     // DLMT
  std::string idleTimeout = "600";    // D8
  std::string sessionTimeout = "0";   // D9
  std::string transferTimeout = "0";  // TmoT
  std::string storageRetries = "0";   // SRty
  int otpComplex = 0;                 // otpc
  std::string otpLength = "6";        // otpl
};

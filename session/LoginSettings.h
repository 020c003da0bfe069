#pragma once

namespace session {

// The login values of a domain, shared by its FTP, web and SSH servers. The application fills
// them at domain start; they stay fixed while the servers run. Comments give the domain value
// names.
struct LoginSettings {
  // Failures before an automatic ban when the domain names no count.
  static constexpr int kDefaultBanThreshold = 5;

  int templateUser = 0;              // DO7: user whose record a system or directory login takes
  bool windowsLogins = false;        // DO2: system account logins
  bool directoryLogins = false;      // DO1: directory logins
  bool keepDomainFolders = false;    // DO4: directory logins keep the domain's folder rights
  bool createHomeFolders = false;    // DO5: a home folder named after the user
  bool userNameCaseIgnored = false;  // DNC
  bool autoBansOff = false;          // DBAN
  int banSeconds = 0;                // BANS: length of an automatic temporary ban
  int failuresBeforeBan = 0;         // BANA: 0 means kDefaultBanThreshold
  int passwordLevel = 1;             // PWC
  int otpComplexity = 0;             // otpc
  int otpLength = 6;                 // otpl

  [[nodiscard]] int BanThreshold() const {
    return failuresBeforeBan != 0 ? failuresBeforeBan : kDefaultBanThreshold;
  }
};

}  // namespace session

#pragma once

#include <cstdint>
#include <string>

namespace ssh {

// What a domain sets for the SFTP channels of its SSH server; fixed while the server runs.
struct SftpDomainSettings {
  bool allowVersion4 = false;         // "DSFTP"
  uint32_t existsStatus = 4;          // the application's "sftpfe"
  bool showHidden = false;            // "SH"
  bool allowLinks = false;            // "ASL"
  int64_t listingLimit = 0;           // "DLMT"
  int openRetries = 0;                // "SRty"
  std::string uploadCommand;          // "exedm"
  std::string downloadCommand;        // "exedmd"
  int32_t uploadCommandResult = 0;    // "exeures"
  int32_t downloadCommandResult = 0;  // "exedres"
  int32_t uploadNotification = 0;     // "exendul"
  int32_t downloadNotification = 0;   // "exenddl"
};

}  // namespace ssh

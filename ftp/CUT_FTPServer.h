#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "session/DomainListener.h"

// Domain values the sessions of an FTP server read besides the login values and those of every
// domain listener. The application fills them at domain start, before the listeners open; they
// stay fixed while the server runs. Comments give the domain value names.
struct FtpServerSettings : session::ListenerSettings {
  bool nagleOff = false;          // DNN
  bool byteCountInReply = false;  // RSPB
  bool resolveAddress = false;    // DX: the bind and passive addresses are host names
  bool ipv4Only = false;          // IPV4
  bool refuseLowPorts = true;     // DM
  bool tlsRequired = false;       // DK: USER only under TLS
  bool machineListings = false;   // MLSD
  bool dirWildcardsOff = false;   // DWC
  int listingLimit = 0;           // DLMT: 0 = no limit
  bool showHiddenFiles = false;   // SH
  bool followSymlinks = false;    // ASL
  bool clntOffered = true;        // not DCLNT
  bool modeZAllowed = true;       // not DD
  bool localListingTimes = false;  // GMT
  int receiveBuffer = 0;          // DR: data sockets; 0 = the system's
  int sendBuffer = 0;             // DS
  int passivePortLow = 0;         // DPL: 0 = the system chooses
  int passivePortHigh = 0;        // DPH
  int uploadNotification = 0;     // exendul
  int downloadNotification = 0;   // exenddl
  int uploadCommandResult = 0;    // exeures
  int downloadCommandResult = 0;  // exedres
  std::string uploadCommand;      // exedm
  std::string downloadCommand;    // exedmd
  bool implicitTls = false;       // DF without DC
  // The unit of the session time limit and the transfer idle limit.
  std::chrono::seconds minute{60};
  // How long a download's peer may accept no byte before the transfer fails.
  std::chrono::seconds sendStall{60};
};

// The FTP server of a domain: a domain listener whose connections are CUT_FTPThread sessions,
// carrying the domain's FTP settings for them.
class CUT_FTPServer : public session::DomainListener {
public:
  using DomainListener::DomainListener;
  ~CUT_FTPServer() override;
  CUT_FTPServer(const CUT_FTPServer&) = delete;
  CUT_FTPServer& operator=(const CUT_FTPServer&) = delete;

  // Settings before the server starts; read-only afterwards.
  [[nodiscard]] FtpServerSettings& MutableSettings() { return settings_; }
  [[nodiscard]] const FtpServerSettings& Settings() const { return settings_; }
  [[nodiscard]] session::ListenerSettings& MutableListenerSettings() override { return settings_; }
  [[nodiscard]] const session::ListenerSettings& GetListenerSettings() const override {
    return settings_;
  }

  void SetSessionTimeLimit(int minutes);
  void SetTransferIdleLimit(int minutes);
  void SetSrtyValue(int count);
  [[nodiscard]] int GetSessionTimeLimit() const;
  [[nodiscard]] int GetTransferIdleLimit() const;
  void SetRefuseLowPorts(bool refuse) { settings_.refuseLowPorts = refuse; }

  // The name of a command id 1 to 51, "Unknown command" for any other id.
  [[nodiscard]] static std::string_view CommandName(int id);

  // The next port of the passive range, low to high and round again (ports of one domain are
  // handed out in turn to its sessions).
  [[nodiscard]] int NextPassivePort();

  std::unique_ptr<CUT_WSThread> CreateConnectionObject() override;

private:
  FtpServerSettings settings_;

  mutable std::mutex settingsLock_;
  int sessionTimeLimit_ = 0;        // guarded by settingsLock_
  int transferIdleLimit_ = 0;       // guarded by settingsLock_
  int srtyValue_ = 0;               // guarded by settingsLock_
  std::mutex passivePortLock_;
  int passivePortCounter_ = 0;      // guarded by passivePortLock_
};

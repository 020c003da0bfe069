#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One domain (virtual server): every setting of the section Domains\<id>, loaded and saved as a
// whole by the configuration store (CRegFuncSrvr::LoadDomain, CRegFuncSrvr::SaveDomain). A record
// lives for one operation; nothing keeps a loaded record. Comments give the stored value names.
struct CSDomain {
  // Most virtual paths a record holds.
  static constexpr size_t kMaxVirtualPaths = 199;

  CSDomain() { SetDefaults(); }

  // The defaults of a new domain; the id stays.
  void Init() { SetDefaults(); }
  void SetDefaults();

  void ClearVirtualPaths() { virtualPaths.clear(); }
  // Appends one stored virtual path ("name,path,mapped"); false when kMaxVirtualPaths are held.
  bool AddVirtualPath(std::string_view text);
  // Appends a virtual folder from its three fields. Refused (false) when the list is full or
  // the name or the path holds a comma, which would split the stored form wrongly.
  [[nodiscard]] bool AddVirtualFolder(std::string_view name, std::string_view path,
                                      std::string_view mapped);
  void SetPostUploadCommand(std::string_view text) { postUploadCommand = text; }
  void SetPostDownloadCommand(std::string_view text) { postDownloadCommand = text; }

  uint32_t id = 0;  // names the section; not stored as a value

  int32_t disabled = 0;             // D4
  int32_t ftpOff = 0;               // DFTP
  int32_t tlsOff = 0;               // DC
  int32_t modeZOff = 0;             // DD
  int32_t clntOff = 0;              // DCLNT
  int32_t implicitTls = 0;          // DF
  int32_t tlsRequired = 0;          // DK
  int32_t refuseSsl2 = 0;           // DL
  int32_t refuseSsl3 = 0;           // DLS
  int32_t charsetMode = 0;          // UTF8
  int32_t machineListings = 0;      // MLSD
  int32_t tls10 = 0;                // TLS10
  int32_t tls11 = 0;                // TLS11
  int32_t tls12 = 0;                // TLS12
  int32_t tls13 = 0;                // TLS13
  int32_t dirWildcardsOff = 0;      // DWC
  int32_t listingLimit = 0;         // DLMT
  int32_t passwordLevel = 0;        // PWC
  int32_t sshCharsetMode = 0;       // UTF8S
  int32_t sshOn = 0;                // DG
  int32_t sftpV4 = 0;               // DSFTP
  int32_t resolveAddress = 0;       // DX
  int32_t ipv4Only = 0;             // IPV4
  int32_t hostKeyType = 0;          // SSHkt
  int32_t rsaHostKey = 0;           // SSHkRSA
  int32_t dsaHostKey = 0;           // SSHkDSA
  int32_t ecdsaHostKey = 0;         // SSHkEC
  int32_t rsaKeySize = 0;           // SSHkRSABytes
  int32_t dsaKeySize = 0;           // SSHkDSABytes
  int32_t ecdsaCurveSize = 0;       // SSHkECType
  int32_t userNameCaseIgnored = 0;  // DNC
  int32_t nagleOff = 0;             // DNN
  int32_t httpsOn = 0;              // DHS
  int32_t localListingTimes = 0;    // GMT
  int32_t sshCompression = 0;       // Zlib
  int32_t hideSshVersion = 0;       // sshh
  int32_t reservedBanh = 0;         // banh
  int32_t scpOn = 0;                // scp
  int32_t fipsMode = 0;             // fips
  int32_t fipsVariant = 0;          // fipmod
  int32_t autoBansOff = 0;          // DBAN
  int32_t listenBacklog = 0;        // ACCNT
  int32_t banSeconds = 0;           // BANS
  int32_t failuresBeforeBan = 0;    // BANA
  int32_t sendBuffer = 0;           // DS
  int32_t receiveBuffer = 0;        // DR
  int32_t connectionLimit = 0;      // DMC
  int32_t perAddressLimit = 0;      // DMIP
  int32_t byteCountInReply = 0;     // RSPB
  int32_t showHiddenFiles = 0;      // SH
  int32_t followSymlinks = 0;       // ASL
  int32_t refuseLowPorts = 0;       // DM
  int32_t passivePortLow = 0;       // DPL
  int32_t passivePortHigh = 0;      // DPH
  int32_t created = 0;              // D5 (kept unchanged by load and save)
  int32_t ftpPort = 0;              // D6
  int32_t sshPort = 0;              // DSSHP
  int32_t httpsPort = 0;            // DHSP
  std::string ftpPorts;             // PortsM
  std::string sshPorts;             // PortsSSH
  std::string httpsPorts;           // PortsHTTPS
  std::string pageRow;              // HTML
  std::string pageHeader;           // HTMLH
  std::string pageFooter;           // HTMLF
  int32_t idleTimeout = 0;          // D8 (seconds)
  int32_t sessionLimit = 0;         // D9 (minutes)
  int32_t transferIdleLimit = 0;    // TmoT (minutes)
  int32_t uploadNotification = 0;   // exendul
  int32_t downloadNotification = 0; // exenddl
  int32_t uploadCommandResult = 0;  // exeures
  int32_t downloadCommandResult = 0; // exedres
  int32_t storageRetries = 0;       // SRty
  int32_t directoryLogins = 0;      // DO1
  int32_t windowsLogins = 0;        // DO2
  std::string directoryServer;      // DO3
  std::string directoryPath;        // D10
  int32_t otpComplexity = 0;        // otpc
  int32_t otpLength = 0;            // otpl
  int32_t templateUser = 0;         // DO7
  int32_t keepDomainFolders = 0;    // DO4
  int32_t homeFromUserName = 0;     // DO5
  int32_t keyAuthentication = 0;    // DO6
  int32_t passwordWithKeys = 0;     // DO8
  int32_t keyBypassOption = 0;      // DO9
  std::string name;                 // D1
  std::string address;              // D2
  std::string passiveAddress;       // DMP
  std::string certificate;          // DH
  std::string hostKeyBase;          // DJ
  std::string certificatePassword;  // DI: clear here, encrypted in the store
  std::string baseFolder;           // D7
  std::string welcome;              // DA
  std::string goodbye;              // DB
  std::string kexList;              // dhkeys
  std::string cipherList;           // cphssh
  std::string macList;              // hmacssh
  std::string hostKeyList;          // hkeyssh
  std::string description;          // D3
  std::string certCommonName;       // C1
  std::string certEmail;            // C2
  std::string certOrganization;     // C3
  std::string certUnit;             // C4
  std::string certCity;             // C5
  std::string certState;            // C6
  std::string certCountry;          // C7
  std::string reservedC8;           // C8
  std::string fallbackKeySize;      // C9
  int64_t reservedLg3 = 0;          // lg3 (stored as a 32-bit number)
  int32_t activityLogOn = 0;        // lg4
  int32_t logRollOver = 0;          // lg1
  int32_t localLogTime = 0;         // lgngmt
  int32_t perUserLog = 0;           // lguser
  int32_t logAll = 0;               // L1
  int32_t logStatus = 0;            // L2
  int32_t logUploads = 0;           // L3
  int32_t logDownloads = 0;         // L4
  int32_t logLogins = 0;            // L5
  int32_t logFolderCreation = 0;    // L6
  int32_t logDeletions = 0;         // L7
  int32_t logCommands = 0;          // L8
  int32_t logReplies = 0;           // L9
  int32_t logCommandDetails = 0;    // LL0
  std::string logFolder;            // lg2
  std::string postUploadCommand;    // exedm
  std::string postDownloadCommand;  // exedmd
  std::vector<std::string> virtualPaths;  // section Domains\<id>\Virt, values "0", "1", ...

  // The stored numbers and texts in save order ("DI" and "lg3" are handled apart).
  struct NumberField {
    const char* name;
    int32_t CSDomain::*field;
  };
  struct TextField {
    const char* name;
    std::string CSDomain::*field;
  };
  static std::span<const NumberField> NumberFields();
  static std::span<const TextField> TextFields();
};

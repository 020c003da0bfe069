#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/CUT_StringList.h"
#include "records/CSBase.h"

// One user account of one domain, loaded and saved as a whole through the configuration store
// (CRegFuncSrvr::LoadUser, SaveUser) from Domains\<Idd>\Users\<Id> or from the user database.
// Sessions keep their own copy. Comments give the stored value names; "stats" values live in the
// statistics file. Times are seconds since 1970.
class CSUser : public CSBase {
public:
  // Tables of the stored values, for the loaders and writers.
  struct NumberField {
    const char* name;
    int32_t CSUser::*field;
    bool stats;
  };
  struct Int64Field {
    const char* name;
    int64_t CSUser::*field;
  };
  // 32-bit unsigned values stored as 64-bit numbers.
  struct UnsignedField {
    const char* name;
    uint32_t CSUser::*field;
  };
  struct TextField {
    const char* name;
    std::string CSUser::*field;
  };
  [[nodiscard]] static std::span<const NumberField> NumberFields();
  [[nodiscard]] static std::span<const Int64Field> Int64Fields();
  [[nodiscard]] static std::span<const UnsignedField> UnsignedFields();
  // "User", "Hm", "cert", "exe", "exed", "userlog"; not the password and the one-time-code texts.
  [[nodiscard]] static std::span<const TextField> TextFields();
  // The field of a stored number name (exact case); null for another name.
  [[nodiscard]] int32_t* Number(std::string_view name);
  [[nodiscard]] const NumberField* FindNumberField(std::string_view name) const;

  CSUser() { Reset(); }
  ~CSUser() override = default;
  CSUser(const CSUser&) = default;
  CSUser& operator=(const CSUser&) = default;

  // Every field to its default: texts empty, no one-time-code texts, no permissions, no address
  // rules, numbers 0 except Lck 1, LO2 5, LO4 10, TmoI 600.
  void Reset();
  // Copies every field of the other record; the one-time-code address and code only when the
  // other record holds them.
  void Copy(const CSUser& other);

  // Replace a text; nullopt (or an empty text, for the three commands and the log) clears it.
  void SetOtpAddress(std::optional<std::string_view> text) { otpAddress = ToSlot(text); }
  void SetOtpCode(std::optional<std::string_view> text) { otpCode = ToSlot(text); }
  void SetPostUploadCommand(std::optional<std::string_view> text) { postUploadCommand = text.value_or(""); }
  void SetPostDownloadCommand(std::optional<std::string_view> text) { postDownloadCommand = text.value_or(""); }
  void SetUserLogPath(std::optional<std::string_view> text) { userLog = text.value_or(""); }

  std::string name;                 // User: the login name
  std::string password;             // Pass: plain here, stored encrypted
  std::string home;                 // Hm: home folder
  std::string keyFile;              // cert: the user's SSH public key file
  std::string postUploadCommand;    // exe
  std::string postDownloadCommand;  // exed
  std::string userLog;              // userlog: file for the user's own log lines
  int32_t otpSender = 0;            // otp1: notification that mails one-time codes; 0 = codes off
  int32_t otpTime = 0;              // otp2 (stats): when the last code was made or used
  int32_t otpRenewDays = 0;         // otp5: days after which a new code is due
  std::optional<std::string> otpAddress;  // otp3: address for codes; empty = the notification's
  std::optional<std::string> otpCode;     // otp4: the code the next login must give; stored encrypted
  int32_t postUploadResult = 0;     // exer: result the post-upload command must give
  int32_t postDownloadResult = 0;   // exerd
  int32_t id = 0;                   // Id: also the last part of the section name
  int32_t domainId = 0;             // Idd
  int32_t groupId = 0;              // Idg: 0 = none
  int32_t anonymous = 0;            // Anon: any password is accepted
  int32_t fc = 0;                   // fc: kept unchanged
  int32_t alwaysAllow = 0;          // Alw: always allow login
  int32_t noKeyNeeded = 0;          // NAR: no key authentication needed
  int32_t sftpV4 = 0;               // sftpv4: SFTP version 4 allowed
  int32_t copyAllowed = 0;          // dupcpy: file copying allowed
  int32_t lockedInHome = 1;         // Lck: the user cannot leave the home folder
  int32_t disabled = 0;             // Dis: 1 = disabled
  int32_t sus = 0;                  // Sus: kept unchanged
  int32_t firstPasswordChange = 0;  // PwD: days until the first forced change; -1 at the next login
  int32_t passwordInterval = 0;     // PwED: days between forced changes
  int32_t passwordDate = 0;         // DtPw: time of the next forced change
  int32_t removeOn = 0;             // Rem: the account is deleted after this time; 0 = never
  int32_t disableOn = 0;            // DisD: the account is disabled after this time; 0 = never
  int32_t created = 0;              // cd: kept unchanged
  int32_t lastLogin = 0;            // llg (stats)
  int32_t loginCount = 0;           // tlg (stats)
  int32_t lockOutOn = 0;            // LO1: failed passwords lead to a lock-out
  int32_t lockOutFailures = 5;      // LO2: failed passwords that start a lock-out
  int32_t failureCount = 0;         // LO3: failed passwords since the last success or lock-out
  int32_t lockOutMinutes = 10;      // LO4: length of a lock-out; 0 = disable instead
  int32_t lockedUntil = 0;          // LO5: end of the current lock-out
  int32_t psTy = 0;                 // PsTy: kept unchanged
  int32_t maxPerAddress = 0;        // MaxC: sessions from one address; 0 = no limit
  int32_t maxLogins = 0;            // MaxL: sessions at a time; 0 = no limit
  int32_t mayChangePassword = 0;    // PsOp
  int32_t hide = 0;                 // Hide: kept unchanged
  int32_t uploadSpeed = 0;          // MxUL: bytes per second; 0 = no limit
  int32_t downloadSpeed = 0;        // MxDL: bytes per second; 0 = no limit
  int32_t idleTimeout = 600;        // TmoI: seconds
  int32_t sessionTimeout = 0;       // TmoS: minutes; 0 = none
  int64_t used = 0;                 // Used: bytes the user's files take
  int64_t quota = 0;                // Quot: megabytes; 0 = none
  int64_t credit = 0;               // Crd: download credit in kilobytes
  uint32_t creditO = 0;             // CrdO: kept unchanged
  uint32_t ratiosOn = 0;            // RatO
  int32_t ratioDownloads = 0;       // RDL
  int32_t ratioUploads = 0;         // RUL
  int32_t downloadNotification = 0;  // exendl: notification id after a download
  int32_t uploadNotification = 0;    // exenul: notification id after an upload
  int32_t legacyListing = 0;         // lgfmt: listings in the older format
  CUT_StringList addressRules;       // section UAccess: one rule text per entry

private:
  static std::optional<std::string> ToSlot(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
  }
};

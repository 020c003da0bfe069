#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CRegFuncSrvr;
class CSUser;

// The General page of the user dialog: the values of its controls, loaded from and saved into a
// user record. Number boxes hold their text; Check() tells whether they hold numbers.
class CUserPropsGeneral {
public:
  static constexpr size_t kMaxNameChars = 99;
  static constexpr size_t kMaxPasswordChars = 99;
  static constexpr size_t kMaxHomeChars = 259;
  // The date pickers end at the last second the 32-bit fields hold.
  static constexpr int64_t kLastPickerTime = INT32_MAX;
  // A date before this (one year after 1970) stores 0.
  static constexpr int64_t kFirstDateTime = 31536000;

  // A number box: its text, the record field, its label and whether "-" may lead.
  struct NumberBox {
    std::string CUserPropsGeneral::*text;
    int32_t CSUser::*field;
    const char* label;
  };

  void Load(CRegFuncSrvr& store, const CSUser& user, std::time_t now);
  // Empty when every value can be saved, else the message naming the field.
  [[nodiscard]] std::string Check() const;
  // Saves into the record (after Check()); `now` for the password-change rule.
  void Save(CSUser& user, std::time_t now) const;

  // "x": no group.
  void ClearGroup() {
    groupName.clear();
    groupId = 0;
  }

  std::string userName;
  std::string password;
  std::string groupName;
  int32_t groupId = 0;
  std::string home;
  int lockInHome = 0;
  int disabled = 0;
  int anonymous = 0;
  int removeOn = 0;
  int64_t removeTime = 0;
  int disableOn = 0;
  int64_t disableTime = 0;
  std::string maxUpload;
  std::string maxDownload;
  std::string idleTimeout;
  std::string sessionTimeout;
  std::string maxLogins;
  int mayChangePassword = 0;
  int alwaysAllow = 0;
  int quotaOn = 0;
  std::string quota;
  int ratiosOn = 0;
  std::string ratioUploads;
  std::string ratioDownloads;
  std::string credit;
  int perAddressOn = 0;
  std::string perAddress;
  int lockOut = 0;
  std::string lockOutFailures;
  std::string lockOutMinutes;
  int forceChange = 0;
  std::string firstDays;
  std::string everyDays;

private:
  // The password-change rule: "PwD", "PwED" and "DtPw" from the boxes and the loaded values.
  void SavePasswordRule(CSUser& user, std::time_t now) const;

  int32_t loadedPasswordDate_ = 0;
  int32_t loadedFirstDays_ = 0;
  int32_t loadedEveryDays_ = 0;
};

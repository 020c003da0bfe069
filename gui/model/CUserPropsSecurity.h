#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/CSUser.h"

class CRegFuncSrvr;
class DialogPrompter;

// The Security page: the public key file, key authentication, and the one-time codes (the
// notification that mails them, the address, the renewal days, Send, Reset and Cancel). It keeps
// a copy of the loaded record for Send, which mails and saves at once.
class CUserPropsSecurity {
public:
  static constexpr size_t kMaxKeyFileChars = 259;
  static constexpr size_t kMaxAddressChars = 4095;

  // A new user has no record to mail from until it is saved: Send is off for it.
  void Load(CRegFuncSrvr& store, const CSUser& user, bool newUser);
  [[nodiscard]] std::string Check() const;
  void Save(CSUser& user) const;

  [[nodiscard]] bool CanSend() const { return !newUser_; }
  // Send, on the GUI thread: the checks and the question; the record to mail, or nullopt.
  [[nodiscard]] std::optional<CSUser> PrepareSend(DialogPrompter& prompter);
  // Mails the code and saves the record when it went out (off the GUI thread); 1 when sent.
  [[nodiscard]] static int SendCode(CRegFuncSrvr& store, CSUser& copy);
  // Shows the result and takes the code of the mailed record.
  void FinishSend(const CSUser& copy, int result, DialogPrompter& prompter);
  void OnReset(DialogPrompter& prompter);
  void OnCancel(DialogPrompter& prompter);

  std::string keyFile;
  int noKeyNeeded = 0;
  int32_t otpSender = 0;
  std::string otpSenderName;
  std::string otpAddress;
  std::string otpRenewDays;
  std::optional<std::string> otpCode;
  int32_t otpTime = 0;
  // The user's own access rules ("UAccess"), edited by the access rules dialog.
  std::vector<std::string> addressRules;

private:
  [[nodiscard]] bool HasCode() const { return otpCode.has_value() && !otpCode->empty(); }
  [[nodiscard]] bool HasServerAndContact(DialogPrompter& prompter) const;

  CSUser record_;
  bool newUser_ = false;
};

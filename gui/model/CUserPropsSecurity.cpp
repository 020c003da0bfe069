/*
 * Edits a user's key file, address rules and one-time password, and can send the password before
 * the dialog is saved. For that it keeps record_, a copy of the user as loaded. PrepareSend writes
 * this page into the copy and hands it out, SendCode sends from it, and FinishSend takes the
 * resulting code and time back. The dialog's own record changes only through Save.
 */
#include "gui/model/CUserPropsSecurity.h"

#include <climits>

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "gui/model/NotificationName.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

void CUserPropsSecurity::Load(CRegFuncSrvr& store, const CSUser& user, bool newUser) {
  record_ = user;
  newUser_ = newUser;
  keyFile = user.keyFile;
  noKeyNeeded = user.noKeyNeeded;
  otpSender = user.otpSender;
  otpSenderName = NotificationName(store, otpSender);
  otpAddress = user.otpAddress.value_or("");
  otpRenewDays = std::to_string(user.otpRenewDays);
  otpCode = user.otpCode;
  otpTime = user.otpTime;
  addressRules.clear();
  for (int i = 0; i < user.addressRules.EntryCount(); ++i) {
    // An entry without text returns null and is skipped.
    if (const std::string* rule = user.addressRules.EntryText(i)) addressRules.push_back(*rule);
  }
}

std::string CUserPropsSecurity::Check() const {
  if (std::string error = CheckFieldText("ssh pub cert", keyFile, kMaxKeyFileChars); !error.empty())
    return error;
  if (std::string error = CheckFieldText("Notification contact", otpAddress, kMaxAddressChars);
      !error.empty()) {
    return error;
  }
  if (!ParseNumberText(otpRenewDays, false, 0, INT32_MAX)) return NumberMessage("Reset OTP every");
  return {};
}

void CUserPropsSecurity::Save(CSUser& user) const {
  user.keyFile = keyFile;
  user.noKeyNeeded = noKeyNeeded;
  // Without this the page's rules would be added to those already in the record.
  user.addressRules.RemoveAll();
  for (const std::string& rule : addressRules) user.addressRules.AddEntry(rule);
  user.SetOtpCode(otpCode);
  user.otpTime = otpTime;
  user.otpSender = otpSender;
  // An empty box is stored as no address at all, which Load turns back into an empty box.
  user.SetOtpAddress(otpAddress.empty() ? std::nullopt : std::optional<std::string>(otpAddress));
  user.otpRenewDays =
      static_cast<int32_t>(ParseNumberText(otpRenewDays, false, 0, INT32_MAX).value_or(0));
}

bool CUserPropsSecurity::HasServerAndContact(DialogPrompter& prompter) const {
  if (!otpAddress.empty() && otpSender != 0) return true;
  prompter.Message("Select notification server/contact before proceeding...", "");
  return false;
}

std::optional<CSUser> CUserPropsSecurity::PrepareSend(DialogPrompter& prompter) {
  // The first condition ends the send without a message; a missing server or contact is reported
  // by HasServerAndContact.
  if (!CanSend() || !HasServerAndContact(prompter)) return std::nullopt;
  if (const std::string error = Check(); !error.empty()) {
    prompter.Message(error);
    return std::nullopt;
  }
  if (!HasCode() && !prompter.AskYesNo("No OTP has been generated, proceed?", ""))
    return std::nullopt;
  // Save turns an unreadable day count into 0, so it must follow Check. Edits on the other pages
  // are not part of this copy.
  Save(record_);
  return record_;
}

// Returns 1 once the password is sent, even if saving the configuration fails afterwards. The
// reload value is written only after a successful save.
int CUserPropsSecurity::SendCode(CRegFuncSrvr& store, CSUser& copy) {
  if (store.SendOneTimePassword(copy, 0, 0, true) != 1) return 0;
  if (store.SaveConfig()) (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  return 1;
}

void CUserPropsSecurity::FinishSend(const CSUser& copy, int result, DialogPrompter& prompter) {
  prompter.Message(result == 1 ? "OTP sent..." : "OTP not sent...Check notification settings...");
  // The copy is taken over whatever the result, so the page shows the code the copy now holds even
  // when sending failed.
  record_ = copy;
  otpCode = copy.otpCode;
  otpTime = copy.otpTime;
}

void CUserPropsSecurity::OnReset(DialogPrompter& prompter) {
  if (!HasServerAndContact(prompter)) return;
  // Changes the page only; the record gets the 0 at the next Save, and the code itself stays.
  if (prompter.AskYesNo("Send OTP on next login?", "")) otpTime = 0;
}

void CUserPropsSecurity::OnCancel(DialogPrompter& prompter) {
  if (HasCode()) {
    if (!prompter.AskYesNo("Clear OTP for this user?", "")) return;
  } else {
    prompter.Message("No OPT currently set for this user", "");
  }
  // Clears the code on the page; the dialog's record keeps its own until Save.
  otpCode.reset();
}

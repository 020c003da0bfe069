#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/model/CDlgDomainAdv.h"
#include "gui/model/CDlgDomainAdvConn.h"
#include "gui/model/CDlgDomainBan.h"
#include "gui/model/CDlgDomainMisc.h"
#include "gui/model/CDlgDomainUsersAdv.h"
#include "gui/model/CDlgFTPSettings.h"
#include "gui/model/CDlgHttpsSettings.h"
#include "gui/model/CDlgKeyOpts.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"

class CRegFuncSrvr;
class DialogPrompter;

// The domain dialog ("Domain properties", 1032): every setting of one domain, the main window's
// values here and the rest in the sub-dialogs' values, which the sub-dialogs edit as copies taken
// back on their OK. The record is read by LoadFromRecord and written by StoreToRecord only; the
// dialog itself writes just the "ask" answers and, for the key-authentication option, the users.
class CDlgDomain {
public:
  // Dialogs of other windows that edit values of the record (SSH/SFTP settings, the self-signed
  // certificate, logging options); true when they ended with OK.
  using RecordEditor = std::function<bool(CSDomain& domain)>;
  // The certificate list in select mode: the chosen certificate's subject name, nullopt when
  // cancelled.
  using CertificatePicker = std::function<std::optional<std::string>()>;
  // The user picker: the chosen user's id and name, 0 and empty when cancelled or none chosen.
  using UserPicker = std::function<std::pair<int32_t, std::string>()>;
  template <class Values>
  using SubDialog = std::function<bool(Values& values)>;

  static constexpr size_t kMaxNameChars = 99;
  static constexpr size_t kMaxPathChars = 259;
  static constexpr size_t kMaxDescriptionChars = 4095;
  static constexpr int64_t kMaxConnections = 32000;

  CDlgDomain(CRegFuncSrvr& store, DialogPrompter& prompter, std::filesystem::path certFolder);

  // Without an editor or picker its button stays disabled.
  void SetSshSettingsEditor(RecordEditor editor) { sshSettings_ = std::move(editor); }
  void SetCertificatePicker(CertificatePicker picker) { certificatePicker_ = std::move(picker); }
  void SetCertPropsEditor(RecordEditor editor) { certProps_ = std::move(editor); }
  void SetLoggingEditor(RecordEditor editor) { logging_ = std::move(editor); }
  void SetNotificationPicker(CDlgDomainAdv::NotificationPicker picker) {
    notificationPicker_ = std::move(picker);
  }
  [[nodiscard]] const CDlgDomainAdv::NotificationPicker& NotificationPicker() const {
    return notificationPicker_;
  }

  void LoadFromRecord(const CSDomain& domain);
  void StoreToRecord(CSDomain& domain) const;
  // The host key file path of the domain: the certificate folder and the id in 8 digits.
  [[nodiscard]] std::string HostKeyBase() const;

  // Applies the enabling rules.
  void OnInitDialog();
  // Whether control `id` is enabled now.
  [[nodiscard]] bool IsEnabled(int id) const;

  // Clicks of the rule boxes, the controls already read.
  void OnDisableDomain();
  void OnDisableFtp();
  void OnHttps();
  void OnSsh();
  void OnDirectoryUsers();
  void OnSystemUsers();
  void OnAllowKey();
  void OnKeyOnly();

  void OnBrowseBase();
  void OnBrowseLogon();
  void OnBrowseLogoff();
  void OnCertificate();
  void OnClearCertificate();
  void OnCertProps();
  void OnPickBaseUser(const UserPicker& picker);
  void OnLogging();
  void OnSshSettings();
  // A sub-dialog (or the virtual paths) on a copy of `values`, which replaces them on OK;
  // `marksChanged` for those whose OK counts as a change.
  template <class Values>
  bool RunSubDialog(Values& values, const SubDialog<Values>& run, bool marksChanged) {
    Values copy = values;
    if (!run(copy)) return false;
    values = std::move(copy);
    if (marksChanged) changed = 1;
    return true;
  }
  // Button 1668: the option, then the walk over the domain's users.
  void OnKeyAuthOptions(const SubDialog<CDlgKeyOpts>& run);

  // OK: false (after a message) keeps the dialog open; FocusId() then names the control.
  [[nodiscard]] bool OnOK();
  [[nodiscard]] int FocusId() const { return focusId_; }
  // The first value that cannot be stored, as a message; empty when all can.
  [[nodiscard]] std::string Check() const;

  uint32_t domainId = 0;
  int changed = 0;

  std::string name;             // D1
  std::string address;          // D2
  int resolve = 0;              // DX
  int ipv4 = 0;                 // IPV4
  std::string ftpPort = "21";   // D6, PortsM
  std::string certificate;      // DH
  std::string baseFolder;       // D7
  std::string description;      // D3
  int disabled = 0;             // D4
  int ftpOff = 0;               // DFTP
  int httpsOn = 0;              // DHS
  int sshOn = 0;                // DG
  std::string logon;            // DA
  std::string logoff;           // DB
  int allowKey = 0;             // DO6 1
  int keyOnly = 0;              // DO6 2
  int forcePassword = 0;        // DO8
  int directoryUsers = 0;       // DO1
  int ignoreDirectoryHome = 0;  // DO4
  int systemUsers = 0;          // DO2
  int32_t baseUserId = 0;       // DO7
  std::string baseUserName;
  int homeFromName = 0;               // DO5
  std::string userDomain;             // DO3
  std::string sendBuffer;             // DS
  std::string receiveBuffer;          // DR
  std::string maxConnections = "10";  // DMC
  std::string maxPerAddress = "3";    // DMIP
  std::string passiveLow = "0";       // DPL
  std::string passiveHigh = "0";      // DPH
  std::string passiveAddress;         // DMP
  int blockBounce = 1;                // DM
  int ignoreCase = 0;                 // DNC
  int nagleOff = 0;                   // DNN
  int noGmt = 0;                      // GMT
  int showHidden = 0;                 // SH
  int autoBanOff = 0;                 // DBAN
  std::vector<std::string> virtualPaths;

  CDlgFTPSettings ftp;
  CDlgHttpsSettings https;
  CDlgDomainMisc misc;
  CDlgDomainBan ban;
  CDlgDomainAdvConn advConn;
  CDlgDomainUsersAdv usersAdv;
  CDlgDomainAdv adv;
  int keyBypass = 0;  // DO9

private:
  void ApplyDirectoryRule();
  void ApplyKeyRule();
  void SetPassive(bool on);
  void ApplySshRule();
  void ApplyHttpsRule();
  void ApplyFtpRule();
  void ApplyAllRules();
  bool RunRecordEditor(const RecordEditor& editor);
  // The users the key option's switch to `on` changes.
  [[nodiscard]] std::vector<CSUser> KeyWalkUsers(bool on);
  [[nodiscard]] bool AskOnce(std::string_view value,
                             const std::function<std::optional<bool>()>& ask);
  [[nodiscard]] bool SaveHostKeys();

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  std::filesystem::path certFolder_;
  RecordEditor sshSettings_;
  CertificatePicker certificatePicker_;
  RecordEditor certProps_;
  RecordEditor logging_;
  CDlgDomainAdv::NotificationPicker notificationPicker_;
  // The values no control of this dialog edits, and those other dialogs edit.
  CSDomain record_;
  // "DI" and "DJ" as loaded: the host keys' pass phrase and files before this dialog.
  std::string loadedPassPhrase_;
  std::string loadedKeyBase_;
  std::map<int, bool> enabled_;
  int focusId_ = 0;
};

// Logins of the FTP session: USER, PASS, SITE, PSWD, the login check shared with the web
// interface, the set-up of a logged-in session, home folders of external logins, and the
// failure counting and bans that follow refused logins.

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/AccessRules.h"
#include "common/AddressFailures.h"
#include "common/CActivityLog.h"
#include "common/CRegFuncSrvr.h"
#include "common/MachineRegistry.h"
#include "common/PathConfinement.h"
#include "common/PathHelpers.h"
#include "common/Quota.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpCommands.h"
#include "ftp/FtpText.h"
#include "platform/AccountIdentity.h"

using namespace ftp;

namespace {

// Login results.
constexpr int kLoginRefused = 0;
constexpr int kLoginWrongCode = -12;
constexpr int kLoginDisabled = -14;
constexpr int kLoginSystemAccount = -15;
constexpr int kLoginDirectory = -16;

constexpr std::string_view kAllRights = "RWAD-LCRI";

// A user name that can name a folder of its own inside the root folder.
bool IsFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Makes a home folder; a system or directory account the system knows becomes its owner, so it
// can use its home.
bool MakeHomeFolder(const std::string& folder, const std::string& name, bool external) {
  std::error_code error;
  if (!std::filesystem::create_directory(folder, error)) return false;
  platform::AccountIds ids;
  if (external && platform::LookupAccount(name, ids)) (void)platform::GiveToAccount(ids, folder);
  return true;
}

std::string FolderPath(std::string folder) {
  NormalizeDirPath(folder);
  return folder;
}

}  // namespace

int CUT_FTPThread::VerifyLogin(const std::string& userName, const std::string& password) {
  CRegFuncSrvr& store = ftpServer_->Store();
  const FtpServerSettings& settings = ftpServer_->Settings();
  const auto domain = static_cast<uint32_t>(ftpServer_->DomainNumber());
  long result = store.CheckUserLogin(domain, userName, password, settings.userNameCaseIgnored);
  if (result == kLoginRefused && settings.directoryLogins) {
    std::string home;
    const std::string server = ftpServer_->DirectoryServer().value_or("");
    const std::string base = ftpServer_->DirectoryPath().value_or("");
    directoryLogin_ = store.LookupADHome(domain, server, base, userName, password, home) ==
                      kLoginDirectory;
    if (directoryLogin_) {
      result = kLoginDirectory;
      user_.Reset();
      user_.name = userName;
      user_.password = password;
      user_.id = kLoginDirectory;
    }
    directoryRights_ = settings.keepDomainFolders;
    if (!settings.keepDomainFolders && !home.empty()) area_.SetCurrentFolder(FolderPath(home));
  } else if (result == kLoginRefused && settings.windowsLogins) {
    const std::string windowsDomain = ftpServer_->DirectoryServer().value_or("");
    if (store.CheckWindowsPassword(domain, windowsDomain, userName, password)) {
      result = kLoginSystemAccount;
      user_.Reset();
      user_.name = userName;
      user_.password = password;
      user_.id = kLoginSystemAccount;
    }
  } else if (result == kLoginRefused) {
    Pause(100);
  }
  if (result != kLoginRefused && password.empty()) return kLoginRefused;
  return static_cast<int>(result);
}

void CUT_FTPThread::OnUser() {
  if (ftpServer_->Settings().tlsRequired && !IsTlsEnabled()) {
    Refuse("504 SSL connections required...\r\n");
    loginState_.store(kNotLoggedIn);
    return;
  }
  if (argument_.empty()) {
    Refuse("500 USER: command not understood\r\n");
    return;
  }
  const std::string name = argument_.substr(0, kMaxUserName);
  SetUserName(AnsiToText(name));
  loginState_.store(kUserGiven);
  Reply("331 password required for " + NeutralizeClientText(name) + "\r\n");
  SetCommandLine("USER " + name);
}

void CUT_FTPThread::OnPass() {
  if (loginState_.load() == kNotLoggedIn) {
    Refuse("500 PASS: USER must be sent first\r\n");
    return;
  }
  const std::string_view given = RestOfLine(commandLine_);
  if (given.empty()) {
    Refuse("500 PASS: command not understood\r\n");
    return;
  }
  ClearPassword();
  password_ = AnsiToText(given);
  SetCommandLine({});
  std::string name;
  {
    std::scoped_lock guard(shownLock_);
    name = userName_;
  }
  const int result = VerifyLogin(name, password_);
  if (result == kLoginRefused || result == kLoginWrongCode) {
    FailedLogin(result);
  } else if (result == kLoginDisabled) {
    DisabledLogin();
  } else {
    GoodLogin(result);
  }
  argument_.clear();
}

void CUT_FTPThread::GoodLogin(int result) {
  loginState_.store(kLoggedIn);
  if (result > 0) {
    if (!SetUpStoreUser(result)) return;
  } else {
    SetUpExternalUser(result);
  }
  area_.SetCurrentFolder(FolderPath(area_.CurrentFolder()));
  if (LoginRefusedAfterPassword()) return;

  Reply("230-Logged on\r\n230 \r\n");
  loginState_.store(kLoggedIn);
  if (!ftpServer_->Settings().autoBansOff) {
    (void)ftpServer_->AccessList().RemoveTemporaryBanSockaddr(PeerSockaddr());
  }
  if (AddressFailures* failures = ftpServer_->Failures()) {
    (void)failures->RemoveBanBySockaddr(PeerSockaddr());
  }
  if (lastResult_ != 1 || EndRequested()) return;
  CRegFuncSrvr& store = ftpServer_->Store();
  if (user_.quota != 0) (void)RecalcUsedBytes(user_);
  if (user_.id > 0) (void)store.RecordLogin(user_);
}

// The record of a store user; false when the login stops here (a one-time code was mailed).
bool CUT_FTPThread::SetUpStoreUser(int result) {
  area_.SetCurrentFolder(area_.Root());
  CRegFuncSrvr& store = ftpServer_->Store();
  const FtpServerSettings& settings = ftpServer_->Settings();
  CSUser record;
  record.id = result;
  record.domainId = ftpServer_->DomainNumber();
  if (!store.LoadUser(record)) return true;
  if (store.SendOneTimePassword(record, settings.otpComplexity, settings.otpLength, false)) {
    constexpr std::string_view kText = "One Time Password (OTP) sent, please logon with OTP...";
    Refuse("530 " + TextToAnsi(kText) + "\r\n");
    loginState_.store(kNotLoggedIn);
    Pause(1000);
    (void)ftpServer_->WriteLog(kLogLogins, kText);
    endSession_.store(1);
    return false;
  }
  if (settings.createHomeFolders) {
    (void)CreateHomeFolder(result);
  } else if (!record.home.empty()) {
    OnExternalHomeFolder(record.home);
    area_.SetCurrentFolder(FolderPath(record.home));
  }
  if (record.idleTimeout != 0) idleTimeout_ = record.idleTimeout;
  if (record.uploadSpeed != 0) SetReceiveRates(record.uploadSpeed, 0);
  if (record.downloadSpeed != 0) SetSendRates(record.downloadSpeed, 0);
  if (record.sessionTimeout != 0) sessionTimeLimit_ = record.sessionTimeout;
  area_.SetLocked(record.lockedInHome != 0);
  area_.SetLockedHome(record.home.empty() ? std::string() : ComparableFolderPath(record.home));
  if (area_.Locked()) (void)SetHomeFolder(record.home);
  user_ = record;
  return true;
}

void CUT_FTPThread::SetUpExternalUser(int result) {
  const FtpServerSettings& settings = ftpServer_->Settings();
  if (result == kLoginSystemAccount) area_.SetCurrentFolder(area_.Root());
  if (settings.createHomeFolders) {
    (void)CreateHomeFolder(result);
    return;
  }
  area_.SetLocked(true);
  CRegFuncSrvr& store = ftpServer_->Store();
  if (settings.templateUser != 0) {
    CSUser templ;
    templ.id = settings.templateUser;
    templ.domainId = ftpServer_->DomainNumber();
    if (store.LoadUser(templ)) {
      user_.Copy(templ);
      directoryLogin_ = false;
      area_.SetLocked(templ.lockedInHome != 0);
    }
  }
  std::string name;
  {
    std::scoped_lock guard(shownLock_);
    name = userName_;
  }
  if (area_.Locked() && user_.home.empty() && IsFolderName(name)) {
    const std::string home = FolderPath(FolderPath(area_.CurrentFolder()) + name);
    area_.SetCurrentFolder(home);
    area_.SetLockedHome(ComparableFolderPath(home));
    (void)user_.SetPermission(home, kAllRights);
  }
  // The account the rights checks act as.
  logonToken_.reset();
  const auto domain = static_cast<uint32_t>(ftpServer_->DomainNumber());
  if (result == kLoginDirectory) {
    logonToken_ = store.DirectoryAccountToken(domain, name);
    return;
  }
  AccountToken token;
  const std::string windowsDomain = ftpServer_->DirectoryServer().value_or("");
  if (store.LogonWindowsUser(windowsDomain, name, password_, token)) {
    logonToken_ = token;
    return;
  }
  char line[64];
  std::snprintf(line, sizeof line, "Network logon error - %d...", EACCES);
  (void)ftpServer_->WriteLog(kLogStatus, line);
}

// The refusals that may follow a good password; true when the login was refused.
bool CUT_FTPThread::LoginRefusedAfterPassword() {
  const int limit = ftpServer_->PerAddressLimit();
  if (user_.alwaysAllow == 0 && limit > 0 && ftpServer_->CountConnectionsFrom(PeerSockaddr()) > limit) {
    Refuse("530 Connection limit for this IP reached, disconnecting...\r\n");
    loginState_.store(kNotLoggedIn);
    Pause(200);
    endSession_.store(1);
    ftpServer_->AccessList().AddTemporaryBanSockaddr(PeerSockaddr(), ftpServer_->Settings().banSeconds, 0);
    return true;
  }
  if (user_.lockOutFailures != 0 && user_.failureCount >= user_.lockOutFailures) {
    char line[96];
    std::snprintf(line, sizeof line, "530 Account diabled for %d minutes...\r\n", user_.lockOutMinutes);
    Refuse(line);
    loginState_.store(kNotLoggedIn);
    Pause(200);
    return true;
  }
  if (user_.addressRules.EntryCount() > 0 &&
      CheckAccessRules(user_.addressRules, PeerSockaddr()) == 0) {
    Refuse("530 User not allowed from this IP address...\r\n");
    loginState_.store(kNotLoggedIn);
    Pause(200);
    endSession_.store(1);
    return true;
  }
  const bool changeForced = user_.firstPasswordChange != 0 || user_.passwordInterval != 0;
  if (changeForced && user_.passwordDate != 0 && std::time(nullptr) > user_.passwordDate) {
    Reply("200-Logged on - access restricted...\r\n"
          "200-Please change password via the PSWD command...\r\n"
          "200 \r\n");
    lastResult_ = 0;
    loginState_.store(kNotLoggedIn);
    passwordChangeState_ = 1;
    return true;
  }
  return false;
}

void CUT_FTPThread::DisabledLogin() {
  const bool banned = !ftpServer_->Settings().autoBansOff && CountFailure(2);
  Refuse(banned ? "530 Temp IP ban enabled...\r\n" : "530 Account disabled...\r\n");
  loginState_.store(kNotLoggedIn);
  Pause(200);
  endSession_.store(1);
}

void CUT_FTPThread::FailedLogin(int result) {
  const FtpServerSettings& settings = ftpServer_->Settings();
  std::string name;
  {
    std::scoped_lock guard(shownLock_);
    name = userName_;
  }
  std::string_view text;
  if (!settings.autoBansOff) {
    const auto domain = static_cast<uint32_t>(ftpServer_->DomainNumber());
    if (name == "root" && ftpServer_->Store().FindUserId(domain, name, false) == 0) {
      // Nobody logs in as root here: whoever tries is banned at once.
      int level = 0;
      if (AddressFailures* failures = ftpServer_->Failures()) {
        (void)failures->CountFailureBySockaddr(PeerSockaddr(), 1, &level);
      }
      ftpServer_->AccessList().AddTemporaryBanSockaddr(PeerSockaddr(), settings.banSeconds, level);
      text = "IP ban...";
    } else if (CountFailure(BanThreshold())) {
      text = "Temporary IP ban due to multiple log in failures...";
    }
  }
  if (text.empty()) text = result == kLoginWrongCode ? "OTP password failed..." : "User cannot log in...";
  (void)LogSessionEvent(kLogLogins, text);
  Refuse("530 " + std::string(text) + "\r\n");
  loginState_.store(kNotLoggedIn);
  Pause(200);
  endSession_.store(1);
}

int CUT_FTPThread::CreateHomeFolder(int loginResult) {
  std::string name;
  {
    std::scoped_lock guard(shownLock_);
    name = userName_;
  }
  const std::string folder = FolderPath(FolderPath(area_.Root()) + name);
  const auto done = [&] {
    OnExternalHomeFolder(folder);
    return 0;
  };
  std::error_code error;
  if (!IsFolderName(name) || !std::filesystem::is_directory(area_.Root(), error)) return done();
  const bool exists = std::filesystem::exists(folder, error);
  if (exists && loginResult != kLoginDirectory) return done();
  const bool external = loginResult == kLoginSystemAccount || loginResult == kLoginDirectory;
  if (!exists && !MakeHomeFolder(folder, name, external) && loginResult != kLoginDirectory) {
    return done();
  }
  if (loginResult == kLoginDirectory) {
    (void)user_.SetPermission(folder, kAllRights);
  } else if (loginResult > 0) {
    CSUser record;
    record.id = loginResult;
    record.domainId = ftpServer_->DomainNumber();
    if (ftpServer_->Store().LoadUser(record)) {
      if (!ftpServer_->Store().SaveUser(record)) return 1;
      user_ = record;
    }
  }
  (void)SetHomeFolder(folder);
  area_.SetCurrentFolder(RootFolder());
  return done();
}

void CUT_FTPThread::OnSite() {
  if (argument_.empty()) {
    Refuse("501 SITE: Invalid parameter...\r\n");
    return;
  }
  const std::string word = UpperAscii(argument_);
  const bool loggedIn = loginState_.load() == kLoggedIn;
  if (loggedIn && word == "CHMOD") {
    SiteChmod();
    return;
  }
  if ((!loggedIn && passwordChangeState_ == 0) || word != "PSWD") {
    Refuse("502 Command not supported\r\n");
    return;
  }
  SitePassword();
}

void CUT_FTPThread::SitePassword() {
  const std::string oldGiven = LinePiece(commandLine_, 2);
  const std::string newGiven = LinePiece(commandLine_, 3);
  if (oldGiven.empty() || newGiven.empty()) {
    Refuse("500 command not understood...\r\n");
    return;
  }
  CRegFuncSrvr& store = ftpServer_->Store();
  const FtpServerSettings& settings = ftpServer_->Settings();
  CSUser record;
  record.id = user_.id;
  record.domainId = user_.domainId;
  const bool loaded = record.id > 0 && store.LoadUser(record);
  // The old password is judged by the store's own check, exactly as a login would judge it.
  const bool oldRight =
      loaded && store.CheckUserLogin(static_cast<uint32_t>(record.domainId), record.name,
                                     FromClientText(oldGiven, kMaxPassword),
                                     settings.userNameCaseIgnored) == record.id;
  if (!oldRight || (record.mayChangePassword == 0 && passwordChangeState_ == 0)) {
    Refuse("550 Access denied...\r\n");
    return;
  }
  std::string error;
  const std::string newPassword = FromClientText(newGiven, kMaxPassword);
  // A user with a change interval gets the next change date scheduled; forcing would date the
  // next change now, and the new password would be expired at the next login.
  const bool force = record.firstPasswordChange == 0 && record.passwordInterval == 0;
  if (store.ChangePassword(static_cast<uint32_t>(record.domainId), record.name, newPassword,
                           settings.passwordLevel, error, force) != 0) {
    (void)store.SaveConfig();
    (void)WriteMachineDword("Global", "dbr", 1);
    (void)LogSessionEvent(kLogLogins, "[" + NeutralizeClientText(record.name) + "] User changed password");
    Reply("230 Password changed - re-login with new credentials...\r\n");
    return;
  }
  (void)LogSessionEvent(kLogLogins, "[" + NeutralizeClientText(record.name) + "] " + error);
  Refuse(error.empty() ? std::string("550 Access denied...\r\n")
                       : "501 " + TextToAnsi(error) + "\r\n");
}

void CUT_FTPThread::OnPswd() {
  Refuse(passwordChangeState_ != 0 ? "502 Use SITE PSWD <old password> <new password>\r\n"
                                   : "530 Please login first\r\n");
}

/*
 * Runs the process for one command line, from opening the site to the exit code. InitInstance
 * chooses between the main window, the uninstall, a user operation and the service; except for the
 * window, OpenSite comes first, because the others need the opened store and the certificate
 * folder. Each path leaves its result in exitCode_, which ExitInstance hands back. The rest serves
 * the running program: the certificate folder, the periodic configuration backup, the crash notice
 * and the version texts.
 */
#include "app/service/CserverApp.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/admin/Uninstall.h"
#include "app/service/CrashNotice.h"
#include "app/service/VersionText.h"
#include "common/TimeScale.h"
#include "platform/AtomicFile.h"
#include "platform/CrashReport.h"
#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kVendor = "Pendrel";
constexpr const char* kDefaultCertFolderName = "certs";

// Default subject fields of self-signed certificates, written at the first start.
struct SubjectDefault {
  const char* name;
  const char* value;
};
constexpr SubjectDefault kSubjectDefaults[] = {
    {"CC1", "localhost"}, {"CC2", "admin@localhost"}, {"CC3", "Kest"}, {"CC4", "Software"},
    {"CC5", "Springfield"}, {"CC6", "Oregon"},        {"CC7", "US"},
};

constexpr std::string_view kCreateConfigQuestion =
    "Unable to open configuration file, create new file?";
constexpr std::string_view kCertFolderQuestion =
    "Could not write to the certificate directory, would you like to choose a new path?";
constexpr std::string_view kCertFolderFailure =
    "Can't write to 'certs' directory, change path or run as administrator...";

// Every mode but the service, the uninstall and the user operations shows the main window.
bool OpensWindow(AppSwitch command) {
  return command != AppSwitch::kService && command != AppSwitch::kUninstall &&
         !IsUserSwitch(command);
}

StoreOptions OptionsFor(const CommandLine& line, std::function<bool()> confirmCreate) {
  StoreOptions options;
  options.serviceMode = line.Switch() == AppSwitch::kService;
  options.confirmCreate = std::move(confirmCreate);
  return options;
}

}  // namespace

// Goes through pointers to members so that one line scales each wait; a new wait in ServiceTimes
// stays unscaled until it is added to this list.
ServiceTimes ServiceTimes::Scaled(int percent) {
  ServiceTimes times;
  for (auto member :
       {&ServiceTimes::passLength, &ServiceTimes::stopPause, &ServiceTimes::launchPause}) {
    times.*member = ScaledWait(times.*member, percent);
  }
  return times;
}

// The store's callback captures this object and uses prompter_, which is initialized after store_,
// so it must not be called before construction is complete.
CserverApp::CserverApp(CommandLine line, ConsoleIo io, ServiceTimes times)
    : line_(std::move(line)),
      io_(io),
      times_(times),
      // A missing configuration file is made after the window's Yes; without a window at once.
      store_(OptionsFor(
          line_,
          [this] { return !prompter_.Routed() || prompter_.AskYesNo(kCreateConfigQuestion, {}); })),
      console_(io_),
      prompter_(console_),
      service_(prompter_, store_),
      certFolder_(DefaultCertFolder()) {
  flags_.serviceMode = line_.Switch() == AppSwitch::kService;
  flags_.crashNotifier = this;
}

CserverApp::~CserverApp() = default;

// The result of InitInstance is ignored because it is false on every path; the outcome is in
// exitCode_.
int CserverApp::Run() {
  (void)InitInstance();
  return ExitInstance();
}

bool CserverApp::InitInstance() {
  const AppSwitch command = line_.Switch();
  // The window opens the site itself, once it can ask about a missing configuration file.
  if (OpensWindow(command)) {
    exitCode_ = ShowMainWindow();
    return false;
  }
  OpenSite();

  if (command == AppSwitch::kUninstall) {
    exitCode_ = RunUninstall(store_, service_, prompter_, DefaultCertFolder(), certFolder_, io_);
    return false;
  }
  if (IsUserSwitch(command)) {
    exitCode_ = RunUserOperation();
    return false;
  }
  RunService();
  exitCode_ = kExitDone;
  return false;
}

void CserverApp::OpenSite() {
  store_.SetVendorKey(kVendor);
  (void)store_.OpenConfig();
  store_.LoadLogSettings();
  FirstStart();
  // FirstStart writes this value only when the machine's "ft" mark is unset. This check fills it
  // in for a new configuration on a machine that already has the mark.
  if (store_.ReadString(kGlobal, "exe").empty())
    (void)store_.WriteString(kGlobal, "exe", GetExePath());
  // A relative folder is taken below the data folder, so "mycerts" becomes "mycerts" inside it,
  // whatever the working directory is. An empty value keeps the default set by the constructor.
  if (const std::string chosen = ReadMachineString64("", machine::kCertFolder); !chosen.empty()) {
    certFolder_ = std::filesystem::path(chosen).is_absolute()
                      ? std::filesystem::path(chosen)
                      : platform::GetSiteFolders().data / chosen;
  }
  if (const int32_t status = store_.ReadInt(kGlobal, "sftpfe", 0); status >= 1)
    sftpExistsStatus_ = status;
}

int CserverApp::ExitInstance() { return exitCode_; }

// The "ft" mark in the machine registry lets this run once; later starts return at once, so
// subject fields changed since then are not overwritten with the defaults.
void CserverApp::FirstStart() {
  if (ReadMachineDword(kGlobal, "ft") != 0) return;
  (void)WriteMachineString(kGlobal, "exe", CRegFuncSrvr::GetModuleFilePath());
  (void)WriteMachineDword(kGlobal, "ft", 1);
  for (const SubjectDefault& field : kSubjectDefaults) (void)WriteMachineString(kGlobal, field.name, field.value);
  (void)store_.WriteString(kGlobal, "exe", GetExePath());
}

int CserverApp::RunUserOperation() {
  // User changes from the command line are switched off by "dclu" of the global settings.
  if (store_.ReadInt(kGlobal, "dclu", 0) != 0) {
    std::fprintf(io_.err,
                 "kestftpserver: user changes from the command line are switched off (\"dclu\" of the "
                 "global settings)\n");
    return kExitFailed;
  }
  UserOperations operations(store_, io_);
  return operations.Run(line_);
}

int CserverApp::ShowMainWindow() {
  if (mainWindowRunner_) return mainWindowRunner_(*this, line_.Switch());
  std::fprintf(io_.err,
               "kestftpserver: the main window is not part of this build.\n"
               "Run the servers headless under the service host (kestsvc), which starts\n"
               "\"kestftpserver -service\"; manage users with -adduser, -updateuser, -copyuser,\n"
               "-deleteuser, -disableuser, -enableuser, -OTP and -pubkey.\n");
  return kExitFailed;
}

std::filesystem::path CserverApp::DefaultCertFolder() {
  return platform::GetSiteFolders().data / kDefaultCertFolderName;
}

// The new path is used at once and also stored under the value that OpenSite reads at the next
// start.
void CserverApp::SetCertDirectory(const std::filesystem::path& folder) {
  certFolder_ = folder;
  (void)WriteMachineString64("", machine::kCertFolder, folder.string());
}

// Tries the folder again after each new choice, until it exists or the administrator declines or
// chooses nothing. In service mode or without a window nobody can be asked, so the failure goes to
// the log. A folder that already exists is no error for create_directories.
bool CserverApp::EnsureCertDirectory(const CertPathAsker* window) {
  for (;;) {
    std::error_code ec;
    std::filesystem::create_directories(certFolder_, ec);
    if (!ec) return true;
    if (flags_.serviceMode || window == nullptr) {
      store_.WriteServerLog(0, std::string(kCertFolderFailure));
      return false;
    }
    if (!window->prompter.AskYesNo(kCertFolderQuestion)) return false;
    const std::optional<std::string> chosen = window->choose(certFolder_.string());
    if (!chosen) return false;
    SetCertDirectory(*chosen);
  }
}

// Three checks come before the copy: enough time since the last check, a stored date above 1, and
// a backup older than the set number of days. The date is stored even after a failed copy, so the
// next attempt waits the full period.
void CserverApp::BackupConfig() {
  const std::time_t now = std::time(nullptr);
  if (lastBackupCheck_ + kBackupCheckSeconds >= now) return;
  lastBackupCheck_ = now;
  const int32_t last = store_.ReadInt(kGlobal, "bkcfgdt", 0);
  if (last <= 1) return;
  // atoi gives 0 for an empty or non-numeric text, which then selects the default.
  int days = std::atoi(store_.ReadString(kGlobal, "bkcfgcnt").c_str());
  if (days <= 0) days = kDefaultBackupDays;
  // The product is made in 64 bits because 32 would overflow from 24856 days on. With 3 days, a
  // backup is due once the stored date is more than 259200 seconds old.
  if (static_cast<int64_t>(last) >= static_cast<int64_t>(now) - static_cast<int64_t>(days) * 86400) return;
  if (const std::string path = ReadMachineString64("", machine::kConfigPath); !path.empty()) {
    std::string bytes;
    if (platform::ReadWholeFile(path, bytes) != 0 || platform::WriteFileAtomically(path + ".bk", bytes) != 0) {
      store_.WriteServerLog(0, "Can't backup config...");
    }
  }
  (void)store_.WriteInt(kGlobal, "bkcfgdt", static_cast<int32_t>(now));
}

void CserverApp::ShowCrashNotice(std::string_view title) {
  // Loaded once, so the pointer that is tested is the same one that is called, even if another
  // thread changes the member in between.
  CrashNoticeWindow* window = crashNoticeWindow_.load();
  if (flags_.serviceMode || window == nullptr) return;
  window->Post(std::string(title), CrashNoticeText(platform::CrashReportPath().parent_path()));
}

std::string CserverApp::GetExePath() { return CRegFuncSrvr::GetModuleFilePath(); }

std::string CserverApp::GetVersionText() { return FormatVersionText(ProgramVersionWords()); }

// Same text as GetVersionText, so a change to the version format also changes how the server
// identifies itself.
std::string CserverApp::GetServerIdentText() { return GetVersionText(); }

std::string CserverApp::GetCopyrightLine() { return "Kest file server, free software for Linux."; }

/*
 * Edits the log file settings and the configuration file path, and opens other settings dialogs
 * through functions handed in from outside. The log values live in the store under "Global", while
 * the path is a machine value. The browse handlers change members alone and OnOK writes them,
 * whereas OnCertPath writes its folder at once.
 */
#include "gui/model/CDlgGlobal.h"

#include "gui/model/DialogPrompter.h"
#include "platform/SiteFolders.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";

}  // namespace

CDlgGlobal::CDlgGlobal(CRegFuncSrvr& store, DialogPrompter& prompter, DialogClock clock)
    : store_(store), prompter_(prompter), clock_(std::move(clock)) {}

void CDlgGlobal::SetCertPathEditor(CertPathEditor editor, CertFolder folder) {
  certPathEditor_ = std::move(editor);
  certFolder_ = std::move(folder);
}

void CDlgGlobal::OnInitDialog() {
  logFile = store_.ReadString(kGlobal, "Logfn");
  logToFile = store_.ReadInt(kGlobal, "Logf", 0);
  configPath = ReadMachineString64("", machine::kConfigPath);
  // Proposes a name built from the clock: a value of 1000 gives "kestserver1000.log". It is not
  // stored until OnOK.
  if (logFile.empty()) {
    logFile = (platform::GetSiteFolders().data / ("kestserver" + std::to_string(clock_()) + ".log"))
                  .string();
  }
  statusLine = "Current - " + store_.ConfigFilePath();
}

void CDlgGlobal::OnBrowseLogFile() {
  if (const std::optional<std::string> chosen = prompter_.ChooseFile("Log file (*.log)"))
    logFile = *chosen;
}

void CDlgGlobal::OnBrowseConfigFile() {
  const std::optional<std::string> chosen = prompter_.ChooseFile("Config file (*.dat)");
  if (!chosen) return;
  configPath = *chosen;
  // Still names the store's own file, because the chosen path is not in use before a restart.
  statusLine = "Current - " + store_.ConfigFilePath();
  prompter_.Message("Restart Kest FTP Server...");
}

void CDlgGlobal::OnCertPath() {
  // Without all three functions the folder could not be read, edited and handed back, so nothing
  // is started.
  if (!certPathEditor_ || !certFolder_.get || !certFolder_.set) return;
  std::string folder = certFolder_.get();
  // The editor works on a local copy, so a cancel leaves the folder as it was.
  if (!certPathEditor_(folder)) return;
  (void)WriteMachineString64("", machine::kCertFolder, folder);
  certFolder_.set(folder);
}

void CDlgGlobal::Open(Dialog dialog) {
  // The enumerator is the array index, so kDialogs must grow with the enum.
  const Opener& opener = openers_[static_cast<size_t>(dialog)];
  if (!opener || !opener()) return;
  if (dialog == Dialog::kDatabase)
    prompter_.Message("Changes to ODBC require restart of Kest FTP Server");
}

bool CDlgGlobal::OnOK() {
  // The second write is skipped when the first fails, and the combined result goes back to
  // UpdateConfig.
  const bool saved = store_.UpdateConfig([&] {
    return store_.WriteString(kGlobal, "Logfn", logFile) &&
           store_.WriteInt(kGlobal, "Logf", logToFile);
  });
  if (!saved) {
    // With no file error to show, the failure is put down to a refused character in the name.
    const std::string why = store_.LastFileError();
    prompter_.Message(
        why.empty() ? "The log file name holds a character the configuration file cannot keep."
                    : "The configuration could not be saved: " + why);
    return false;
  }
  // Comes after the store update, so a failed save leaves the machine value untouched.
  if (WriteMachineString64("", machine::kConfigPath, configPath) != 0) {
    prompter_.Message("The configuration file path could not be stored in the registry file.");
    return false;
  }
  store_.LoadLogSettings();
  return true;
}

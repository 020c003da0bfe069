#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "gui/model/DialogClock.h"

class CRegFuncSrvr;
class DialogPrompter;

// " Global Settings": the system log file ("Logfn", "Logf"), the configuration file path (the
// machine value "Cfg") and the launcher of the installation's other settings dialogs, each given
// as a function; a dialog without one cannot be opened (its button is disabled).
class CDlgGlobal {
public:
  // The dialogs the window opens by a button.
  enum class Dialog : size_t {
    kService,
    kCertificates,  // the certificate list in browse mode
    kDatabase,
    kRestartOptions,
    kNotifications,
    kMisc,
    kReporting,
    kLogOptions,  // the system log's options
  };
  static constexpr size_t kDialogs = 8;

  // Runs a dialog; true when it ended with OK.
  using Opener = std::function<bool()>;
  // Runs CDlgCertPath on a folder; true when it ended with OK.
  using CertPathEditor = std::function<bool(std::string& folder)>;
  // The application's certificate folder and its change (CserverApp::CertFolder and
  // CserverApp::SetCertDirectory).
  struct CertFolder {
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
  };

  CDlgGlobal(CRegFuncSrvr& store, DialogPrompter& prompter, DialogClock clock = SystemNow);

  void SetOpener(Dialog dialog, Opener opener) {
    openers_[static_cast<size_t>(dialog)] = std::move(opener);
  }
  void SetCertPathEditor(CertPathEditor editor, CertFolder folder);
  [[nodiscard]] bool CanOpen(Dialog dialog) const {
    return static_cast<bool>(openers_[static_cast<size_t>(dialog)]);
  }
  [[nodiscard]] bool CanEditCertPath() const { return static_cast<bool>(certPathEditor_); }

  // Loads the values; an empty "Logfn" proposes "kestserver<seconds>.log" in the data folder.
  void OnInitDialog();
  void OnBrowseLogFile();
  // Another configuration file takes effect at the next start.
  void OnBrowseConfigFile();
  // Stores the chosen folder as the machine value "Certs" and makes it the application's.
  void OnCertPath();
  // Runs the dialog; after the database settings, that their change needs a restart.
  void Open(Dialog dialog);
  // "Close": writes "Logfn", "Logf" and "Cfg", saves and makes the store read its log settings
  // again. False, with a message, when the values could not be saved.
  [[nodiscard]] bool OnOK();

  std::string logFile;
  int logToFile = 0;
  std::string configPath;
  std::string statusLine;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  DialogClock clock_;
  std::array<Opener, kDialogs> openers_;
  CertPathEditor certPathEditor_;
  CertFolder certFolder_;
};

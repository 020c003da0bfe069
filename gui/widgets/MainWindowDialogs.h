#pragma once

#include <QWidget>
#include <functional>

class CserverApp;
class DialogPrompter;

// The dialogs the main window opens, each run modally over `parent`. A button or menu item whose
// function is empty is disabled.
struct MainWindowDialogs {
  using Run = std::function<void(QWidget* parent)>;

  Run setup;           // "Se&tup" (1139): CDlgSetup
  Run accessRules;     // "Access Rules" (1137): CDlgBanAllow
  Run globalSettings;  // the settings button (3137) and "Global &Settings": CDlgGlobal
  Run about;           // "&About server...": CAboutDlg
  // The service settings (CDlgService), offered when the service fails to start; true for OK.
  std::function<bool(QWidget* parent)> service;
};

// The dialogs that exist, on the application's store and `prompter`.
[[nodiscard]] MainWindowDialogs MakeMainWindowDialogs(CserverApp& app, DialogPrompter& prompter);

#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <functional>

#include "gui/model/CserverDlg.h"
#include "gui/widgets/MainWindowDialogs.h"

class CserverApp;
class DialogPrompter;

// The main window (dialog 102): "&Start"/"&Stop" 1092, "Se&tup" 1139, "Access Rules" 1137, the
// service button 1251, "&Quit" 1, "Auto start (service)" 1236, the hidden account fields 1246,
// 1248, 1249, 1250, the settings button 3137, "View by domain" 1138, the activity list 1140,
// "View Activity" 1229, the log view 1093, the help label 1330 and the status 1595; the window
// menu (16, 19, 20) and, where a tray exists, the tray icon with "Restore" (3) and "Shutdown" (2).
// It is the core's observer: each report is queued onto the window's thread.
class CserverDlgWidget : public QDialog, public MainWindowObserver {
public:
  CserverDlgWidget(CserverApp& app, DialogPrompter& prompter, MainWindowDialogs dialogs,
                   bool startAtOnce, MainWindowTimes times = {}, QWidget* parent = nullptr);
  ~CserverDlgWidget() override;

  [[nodiscard]] CserverDlg& Model() { return model_; }

  // Another instance asked this one to show itself: restored from the tray or minimised.
  void OnShowInstance();
  // Another instance, SIGTERM or SIGINT asked every instance to quit: the servers of this process
  // stop and the window's loop ends.
  void OnQuitInstance();
  // "&Quit", closing the window and the tray's "Shutdown".
  void OnQuit();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

public:
  // MainWindowObserver, from any thread.
  void OnLogLine(long domainNumber, const std::string& text, bool raw) override;
  void OnActivityRows(const std::vector<ActivityRow>& rows) override;
  void OnStatusText(const std::string& text) override;
  void OnDomainFilterEntries(const std::vector<DomainFilterEntry>& entries) override;
  void OnButtons(const MainWindowButtons& buttons) override;

private:
  // Runs `call` on the window's thread, unless the window is going.
  void Queue(std::function<void()> call);

  void BuildControls();
  void BuildWindowMenu(QLayout* layout);
  void BuildTray();
  void Connect();
  void ShowLogChange(const MainLogView::Change& change);
  void ShowRows();
  void ShowButtons();
  [[nodiscard]] std::vector<int> SelectedRows() const;
  void OnActivityRightClick(const QPoint& position);
  void MinimizeToTray();
  void RestoreFromTray(bool removeIcon);
  void Launch(const MainWindowDialogs::Run& run);

  MainWindowDialogs dialogs_;
  CserverDlg model_;
  std::atomic<bool> closing_{false};
  QPushButton* startStop_ = nullptr;
  QPushButton* setup_ = nullptr;
  QPushButton* accessRules_ = nullptr;
  QPushButton* service_ = nullptr;
  QPushButton* quit_ = nullptr;
  QCheckBox* autoStart_ = nullptr;
  QLineEdit* serviceUser_ = nullptr;
  QLineEdit* servicePassword_ = nullptr;
  QToolButton* settings_ = nullptr;
  QComboBox* domainFilter_ = nullptr;
  QTreeWidget* activity_ = nullptr;
  QCheckBox* viewActivity_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  QLabel* status_ = nullptr;
  QMenu* kickMenu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  bool filling_ = false;
};

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/MainWindowCore.h"
#include "gui/model/MainLogView.h"

class CRegFuncSrvr;
class CserverApp;
class DialogPrompter;

// The main window: starts and stops the servers in this process, installs, starts and stops the
// service, lists live sessions and shows the servers' log lines. Idle, running the servers here
// (Start reads "&Stop") or watching the running service ("Stop servi&ce"). The servers, the
// worker and the service are MainWindowCore's; what it reports comes back through the On...
// calls on the window's thread.
class CserverDlg {
public:
  struct Column {
    std::string_view title;
    int width;
  };
  static constexpr std::array<Column, 6> kColumns{{{"Address", 120},
                                                   {"Domain", 100},
                                                   {"User", 80},
                                                   {"Connected", 80},
                                                   {"Action", 80},
                                                   {"Command", 160}}};
  static constexpr std::string_view kTitle = "Kest FTP Server";

  // The commands of the window menu and the tray's menu.
  static constexpr int kMenuAbout = 16;
  static constexpr int kMenuMinimizeToTray = 19;
  static constexpr int kMenuGlobalSettings = 20;
  static constexpr int kTrayShutdown = 2;
  static constexpr int kTrayRestore = 3;

  // The log view's layout rule applies from this client size on (height, width above).
  static constexpr int kLayoutMinHeight = 487;
  static constexpr int kLayoutMinWidth = 500;

  CserverDlg(CserverApp& app, DialogPrompter& prompter, MainWindowObserver& observer,
             MainWindowTimes times = {});

  // Reads the settings and the service's state, starts watching a running service and writes
  // the first-run backup values once.
  void OnInitDialog();

  // ---- Values of the controls

  int viewActivity = 0;  // 1229, "Logv"
  int autoStart = 0;     // 1236, "Svc", or the service's start type
  // 1246, hidden: the service account ("user"); filling it is no change.
  std::string serviceUser;
  // Set before OnInitDialog by "-start": the window starts the servers at once.
  bool startAtOnce = false;

  // ---- What the core reported

  [[nodiscard]] const MainWindowButtons& Buttons() const { return buttons_; }
  [[nodiscard]] const std::vector<ActivityRow>& Rows() const { return rows_; }
  [[nodiscard]] const std::string& StatusText() const { return statusText_; }
  [[nodiscard]] const std::vector<DomainFilterEntry>& DomainFilterEntries() const {
    return filterEntries_;
  }
  [[nodiscard]] const std::string& LogText() const { return log_.Text(); }

  // A line for the log view: "[#domain] [time] text" (domain not 0) or "[time] text", or the
  // text as it is when `raw`; a database line (domain -1) without its leading byte 1. A line end
  // follows when the text holds none.
  MainLogView::Change OnLogLine(long domain, std::string_view text, bool raw);
  void OnActivityRows(std::vector<ActivityRow> rows) { rows_ = std::move(rows); }
  void OnStatusText(std::string text) { statusText_ = std::move(text); }
  void OnDomainFilterEntries(std::vector<DomainFilterEntry> entries) {
    filterEntries_ = std::move(entries);
  }
  void OnButtons(const MainWindowButtons& buttons) { buttons_ = buttons; }

  // ---- Handlers

  void OnStartStop();
  void OnServiceButton();
  // After the box changed.
  void OnViewActivity();
  void OnAutoStart();
  // The entry `index` of the "View by domain" list was chosen.
  void OnViewByDomain(int index);
  // The row "Kick" asks to end: the first selected one; none without a selection (no menu).
  [[nodiscard]] std::optional<ActivityRow> KickTarget(const std::vector<int>& selectedRows) const;
  void KickSelectedConnection(const std::vector<int>& selectedRows);
  // Before the setup dialog: a configuration changed elsewhere is read again.
  void OnSetup();
  // "&Quit", closing, the tray's "Shutdown" and a broadcast quit: the servers of this process stop
  // and the worker ends.
  void OnQuit();
  // The window ends after "&Quit": the service follows a changed "Auto start (service)", "Svc" is
  // stored and the configuration saved.
  void DestroyWindow();

  // The log view's height for a client area of this size; nothing when the rule does not apply.
  [[nodiscard]] static std::optional<int> LogViewHeight(int clientWidth, int clientHeight);

  [[nodiscard]] MainWindowCore& Core() { return core_; }

private:
  CRegFuncSrvr& store_;
  MainWindowCore core_;
  MainLogView log_;
  MainWindowButtons buttons_;
  std::vector<ActivityRow> rows_;
  std::string statusText_;
  std::vector<DomainFilterEntry> filterEntries_;
  int logNoGmt_ = 0;
  int autoStartAtOpen_ = 0;
  bool autoStartChanged_ = false;
};

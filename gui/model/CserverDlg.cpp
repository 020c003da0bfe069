/*
 * Turns the window's events into calls on the core, which runs the servers and the service, and
 * keeps what the core reports so that handlers can look up rows and filter entries by index.
 * OnInitDialog fills the control values first and passes them to the core. DestroyWindow compares
 * the auto start box with the value noted there, so it depends on that call having run.
 */
#include "gui/model/CserverDlg.h"

#include <ctime>

#include "app/service/CserverApp.h"
#include "gui/model/DialogPrompter.h"
#include "store/CRegFuncSrvr.h"
#include "text/SystemLogText.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr long kDatabaseDomain = -1;
constexpr char kDatabaseLineMark = '\x01';

}  // namespace

CserverDlg::CserverDlg(CserverApp& app, DialogPrompter& prompter, MainWindowObserver& observer,
                       MainWindowTimes times)
    : store_(app.Store()), core_(app, prompter, observer, times) {
  viewActivity = store_.ReadInt(kGlobal, "Logv", 0) != 0 ? 1 : 0;
}

void CserverDlg::OnInitDialog() {
  autoStart = store_.ReadInt(kGlobal, "Svc", 0) != 0 ? 1 : 0;
  serviceUser = store_.ReadString(kGlobal, "user");
  // The service's real state overrides the stored "Svc": not installed gives 0, automatic start
  // gives 1. An installed service without automatic start keeps the stored value.
  if (!core_.ServiceInstalled()) {
    autoStart = 0;
  } else if (core_.ServiceStartsAutomatically()) {
    autoStart = 1;
  }
  // Taken after the corrections above, so that DestroyWindow compares with what the box first
  // showed.
  autoStartAtOpen_ = autoStart;
  logNoGmt_ = store_.ReadInt(kGlobal, "LogNoGMT", 0);
  core_.SetViewActivity(viewActivity != 0);
  core_.OnInitDialog();
  core_.UpdateServiceControls(autoStart != 0);
  // Backups are on from the first start.
  if (store_.ReadInt(kGlobal, "bkcfg", 0) == 0 && store_.ReadInt(kGlobal, "bkcfgdt", 0) == 0) {
    (void)store_.WriteInt(kGlobal, "bkcfg", 1);
    (void)store_.WriteString(kGlobal, "bkcfgcnt", std::to_string(CserverApp::kDefaultBackupDays));
    (void)store_.WriteInt(kGlobal, "bkcfgdt", static_cast<int32_t>(std::time(nullptr)));
    (void)store_.SaveConfig();
  }
}

MainLogView::Change CserverDlg::OnLogLine(long domain, std::string_view text, bool raw) {
  if (raw) return log_.Append(text);
  // The mark is dropped only from database lines that get a prefix; a raw line has already
  // returned unchanged.
  if (domain == kDatabaseDomain && !text.empty() && text.front() == kDatabaseLineMark)
    text.remove_prefix(1);
  // Domain 3 gives "[#3] [time] text"; domain 0 gets no number.
  std::string line = domain != 0 ? "[#" + std::to_string(domain) + "] " : std::string();
  line += "[" + FormatLogTimestamp(logNoGmt_ != 0) + "] ";
  line += text;
  return log_.Append(line);
}

void CserverDlg::OnStartStop() {
  // Read again only before a start, so a stop keeps the time format of the running servers' lines.
  if (!core_.RunningInProcess()) logNoGmt_ = store_.ReadInt(kGlobal, "LogNoGMT", 0);
  core_.StartStopServers();
}

void CserverDlg::OnServiceButton() {
  core_.OnServiceButton();
}

void CserverDlg::OnViewActivity() {
  core_.SetViewActivity(viewActivity != 0);
}

void CserverDlg::OnAutoStart() {
  autoStartChanged_ = true;
  core_.UpdateServiceControls(autoStart != 0);
}

void CserverDlg::OnViewByDomain(int index) {
  // Rejects an index without an entry, such as -1 for no selection.
  if (index < 0 || static_cast<size_t>(index) >= filterEntries_.size()) return;
  core_.SetDomainFilter(index, filterEntries_[static_cast<size_t>(index)].domainId);
}

// Skips row numbers outside the current rows, since OnActivityRows replaces the whole list. The
// result is a copy that a later report cannot change.
std::optional<ActivityRow> CserverDlg::KickTarget(const std::vector<int>& selectedRows) const {
  for (const int row : selectedRows) {
    if (row >= 0 && static_cast<size_t>(row) < rows_.size()) return rows_[static_cast<size_t>(row)];
  }
  return std::nullopt;
}

void CserverDlg::KickSelectedConnection(const std::vector<int>& selectedRows) {
  if (const std::optional<ActivityRow> row = KickTarget(selectedRows)) (void)core_.Kick(*row);
}

void CserverDlg::OnSetup() {
  core_.ReloadChangedConfig();
}

void CserverDlg::OnQuit() {
  core_.Quit();
}

void CserverDlg::DestroyWindow() {
  // A box toggled twice ends at its first value: the service is left alone, but "Svc" is still
  // written.
  if (autoStartChanged_ && autoStart != autoStartAtOpen_)
    core_.ApplyServiceConfig(autoStart != 0, false);
  if (autoStartChanged_) (void)store_.WriteInt(kGlobal, "Svc", autoStart);
  (void)store_.SaveConfig();
}

std::optional<int> CserverDlg::LogViewHeight(int clientWidth, int clientHeight) {
  // Height 487 is accepted but width 500 is not; a 501 by 487 client area gives 487 / 3 - 20 =
  // 142.
  if (clientHeight < kLayoutMinHeight || clientWidth <= kLayoutMinWidth) return std::nullopt;
  return clientHeight / 3 - 20;
}

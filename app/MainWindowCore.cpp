/*
 * Holds the state behind the main window and passes changes to its observer. Button states are
 * worked out afresh from runningInProcess_ and autoStart_ by ReportButtons, so callers change the
 * state first and report afterwards. Log lines travel from logSink_ through DeliverLogLines to the
 * observer. A single CThreadLoop is held at a time in worker_.
 */
#include "app/MainWindowCore.h"

#include "app/CThreadLoop.h"
#include "app/CserverApp.h"
#include "app/Prompter.h"

MainWindowCore::MainWindowCore(CserverApp& app, Prompter& prompter, MainWindowObserver& observer,
                               MainWindowTimes times)
    : app_(app), prompter_(prompter), observer_(observer), times_(times) {
  logSink_.SetNotify([this] { DeliverLogLines(); });
}

// Quit may already have been called: it stops servers only while they run, and resetting an empty
// worker_ does nothing.
MainWindowCore::~MainWindowCore() { Quit(); }

void MainWindowCore::OnInitDialog() { ReportButtons(); }

void MainWindowCore::StartStopServers() {
  if (runningInProcess_) {
    StopServers();
  } else {
    StartServers();
  }
  ReportButtons();
}

void MainWindowCore::Quit() {
  if (runningInProcess_) StopServers();
  StopWorker();
}

MainWindowMode MainWindowCore::Mode() const {
  // Running in process takes precedence over watching when both flags are set.
  if (runningInProcess_) return MainWindowMode::kInProcess;
  return watching_ ? MainWindowMode::kWatching : MainWindowMode::kIdle;
}

void MainWindowCore::SetDomainFilter(int /*index*/, long /*domainId*/) { observer_.OnActivityRows({}); }

void MainWindowCore::SetViewActivity(bool on) { viewActivity_ = on; }

bool MainWindowCore::Kick(const ActivityRow& /*row*/) { return false; }

void MainWindowCore::OnServiceButton() { ReportButtons(); }

void MainWindowCore::ApplyServiceConfig(bool /*autoStart*/, bool /*force*/) {}

void MainWindowCore::UpdateServiceControls(bool autoStart) {
  autoStart_ = autoStart;
  ReportButtons();
}

bool MainWindowCore::ServiceInstalled() const { return false; }

bool MainWindowCore::ServiceStartsAutomatically() const { return false; }

void MainWindowCore::ReloadChangedConfig() {}

void MainWindowCore::DeliverLogLines() {
  // Held across taking and delivering, so that two overlapping notifications cannot hand lines to
  // the observer out of order.
  const std::scoped_lock lock(deliverLock_);
  // Drains the sink, so one notification may deliver several lines and a later one find none. An
  // entry without a message is taken and dropped.
  while (std::optional<LogMessage> message = logSink_.TryTake()) {
    if (message->msg) observer_.OnLogLine(message->wParam, message->msg->Text(), false);
  }
}

void MainWindowCore::ReportButtons() {
  MainWindowButtons buttons;
  buttons.startStopText = runningInProcess_ ? "&Stop" : "&Start";
  buttons.domainFilterEnabled = runningInProcess_;
  buttons.serviceEnabled = !runningInProcess_;
  buttons.serviceAccountEnabled = autoStart_;
  observer_.OnButtons(buttons);
}

void MainWindowCore::StartWorker(bool watch) {
  // The old loop must be gone first: the assignment below builds the new loop before it would
  // release the old one, and both would exist at once.
  StopWorker();
  worker_ = std::make_unique<CThreadLoop>(*this, watch ? CThreadLoop::Mode::kWatch
                                                       : CThreadLoop::Mode::kInProcess);
}

void MainWindowCore::StopWorker() { worker_.reset(); }

void MainWindowCore::StartServers() {}

void MainWindowCore::StopServers() { runningInProcess_ = false; }

void MainWindowCore::InProcessMonitorLoop(std::stop_token /*stop*/) {}

void MainWindowCore::ServiceMonitorLoop(std::stop_token /*stop*/) {}

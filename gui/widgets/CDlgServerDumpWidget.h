#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <string>

#include "gui/model/CDlgServerDump.h"

// The crash countdown (dialog 1061): the message 1375, the countdown line 1376, OK 1, Cancel 2
// and "Options" 3 (CDlgServerRestartWidget). A single-shot timer runs the model's steps with the
// waits they return; the dialog ends with OK after the last.
class CDlgServerDumpWidget : public QDialog {
public:
  CDlgServerDumpWidget(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service,
                       SystemActions& actions, const std::string& message, const std::string& title,
                       QWidget* parent = nullptr);

  [[nodiscard]] CDlgServerDump& Model() { return model_; }
  // One step, as the timer runs it; the timer is set for the next.
  void Step();
  // Leaves the steps to the caller (tests).
  void StopTimer();

private:
  CDlgServerDump model_;
  QLabel* countdown_;
  QTimer timer_;
  bool timed_ = true;
};

#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "gui/model/CDlgLogging.h"

class CRegFuncSrvr;
class DialogPrompter;

// The log options ("Logging Options", 1058): Monthly 1347, Daily 1349, Hourly 1372, file name
// template 1345, local time 1664, one log per user 3100 (shown when offered), OK 1, Cancel 2.
class CDlgLoggingWidget : public QDialog {
public:
  CDlgLoggingWidget(CDlgLogging& model, DialogPrompter& prompter, QWidget* parent = nullptr);
  void Exchange(bool save);

private:
  CDlgLogging& model_;
  QCheckBox* periods_[CDlgLogging::kPeriods];
  QLineEdit* file_;
  QCheckBox* localTime_;
  QCheckBox* perUser_;
};

// The global settings' "Options": the system log's options, saved (and "dbr" set) on OK. True
// when they were saved.
bool RunSystemLogOptions(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter);

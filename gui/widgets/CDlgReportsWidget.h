#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QTreeWidget>

#include "gui/model/CDlgReports.h"

class CRegFuncSrvr;
class DialogPrompter;

// The user report ("Reporting", 2001): domain list 3107, field list 3103 (both with several
// rows selectable), "Use system date format" 3106, Run 3104, OK 1, Cancel 2. The written report is
// opened by `opener`, by default the desktop's viewer.
class CDlgReportsWidget : public QDialog {
public:
  CDlgReportsWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                    CDlgReports::FileOpener opener = DesktopOpener(), QWidget* parent = nullptr);

  [[nodiscard]] CDlgReports& Model() { return model_; }
  // Opens a file with the desktop's application for it (QDesktopServices).
  [[nodiscard]] static CDlgReports::FileOpener DesktopOpener();

private:
  CDlgReports model_;
  QTreeWidget* domains_;
  QTreeWidget* fields_;
  QCheckBox* systemDate_;
};

// The global settings' "Reporting".
void RunCDlgReports(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter);

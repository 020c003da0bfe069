#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "app/admin/CUService.h"
#include "gui/model/CDlgGlobal.h"

// " Global Settings" (dialog 1062): "Close" 1; "&Service" 1378, "&Certificates" 1394, "Certificate
// Path" 1366, "&Database" 1439, "Restart &Options" 1377, "Notifications" 1469, "Misc" 1632,
// "Reporting" 1633 and the hidden "Ciphers" 1383; the configuration file 1237 with "..." 1239
// and the status line 1520; "Log to file" 1233, the log file 1234 with "..." 1235 and "Options"
// 1200. The service, database, restart and misc dialogs are this window's own; the others are
// given by the opener, and their buttons stay disabled until they are.
class CDlgGlobalWidget : public QDialog {
public:
  CDlgGlobalWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr,
                   DialogClock clock = SystemNow);

  [[nodiscard]] CDlgGlobal& Model() { return model_; }
  void SetOpener(CDlgGlobal::Dialog dialog, CDlgGlobal::Opener opener);
  void SetCertPathEditor(CDlgGlobal::CertPathEditor editor, CDlgGlobal::CertFolder folder);

private:
  void Exchange(bool save);
  void EnableButtons();

  CUService service_;
  CDlgGlobal model_;
  std::array<QPushButton*, CDlgGlobal::kDialogs> dialogButtons_{};
  QPushButton* certPath_;
  QPushButton* logOptions_;
  QCheckBox* logToFile_;
  QLineEdit* logFile_;
  QLineEdit* configPath_;
  QLabel* status_;
};

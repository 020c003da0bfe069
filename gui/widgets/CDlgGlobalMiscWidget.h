#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "gui/model/CDlgGlobalMisc.h"

// "Miscellaneous" (dialog 1460): "Disable command line user modification" 1633, "Backup
// configuration every" 1634 with days 1660, "Flush DB every" 3109 with minutes 3110, "Startup
// command" 3004; OK 1, Cancel 2. OK saves.
class CDlgGlobalMiscWidget : public QDialog {
public:
  CDlgGlobalMiscWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr,
                       DialogClock clock = SystemNow);

  [[nodiscard]] CDlgGlobalMisc& Model() { return model_; }

private:
  void Exchange(bool save);

  CDlgGlobalMisc model_;
  QCheckBox* lock_;
  QCheckBox* backup_;
  QCheckBox* flush_;
  QLineEdit* days_;
  QLineEdit* command_;
  QLineEdit* minutes_;
};

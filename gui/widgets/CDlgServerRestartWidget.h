#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>

#include "gui/model/CDlgServerRestart.h"

// " Server restart options" (dialog 1060): "Reboot" 1373, "Restart Service" 1374, "Number of
// restart attempts" 1663; OK 1 saves. The notify flag is kept by the model without a control.
class CDlgServerRestartWidget : public QDialog {
public:
  CDlgServerRestartWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CDlgServerRestart& Model() { return model_; }

private:
  void Exchange(bool save);

  CDlgServerRestart model_;
  QRadioButton* reboot_;
  QRadioButton* restart_;
  QLineEdit* attempts_;
};

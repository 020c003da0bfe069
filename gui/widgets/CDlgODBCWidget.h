#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "gui/model/CDlgODBC.h"
#include "gui/widgets/BackgroundCall.h"

class CSecureEdit;

// "Database settings" (dialog 1068): "Use ODBC" 1494, "DSN:" 1093, "User" 1800, "Password" 1526,
// "Do not allow users across domains" 1497, "test connection" 1092 (run off the GUI thread); OK
// 1 saves, Cancel 2.
class CDlgODBCWidget : public QDialog {
public:
  CDlgODBCWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CDlgODBC& Model() { return model_; }

private:
  void Exchange(bool save);
  void OnTest();

  CDlgODBC model_;
  QCheckBox* use_;
  QLineEdit* dataSource_;
  QLineEdit* user_;
  CSecureEdit* password_;
  QCheckBox* perDomain_;
  QPushButton* test_;
  // Declared last: joined before the controls and the model go.
  BackgroundCall testCall_;
};

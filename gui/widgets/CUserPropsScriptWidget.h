#pragma once

#include <QLabel>
#include <QLineEdit>

#include "gui/widgets/CPropsPage.h"

class CRegFuncSrvr;
class CUserPropsScript;
class DialogPrompter;

// The Scripts/Commands page (1066): commands 1413 and 1417 with "..." 1414 and 1419, return codes
// 1415 and 1433, notification names 1610 and 1608 with their pickers "..." 1475 and 1466,
// examples 3135.
class CUserPropsScriptWidget : public CPropsPage {
public:
  CUserPropsScriptWidget(CUserPropsScript& model, CRegFuncSrvr& store, DialogPrompter& prompter,
                         QWidget* parent);
  void Exchange(bool save) override;

private:
  CUserPropsScript& model_;
  QLineEdit* upload_;
  QLineEdit* uploadResult_;
  QLineEdit* download_;
  QLineEdit* downloadResult_;
  QLabel* uploadNotification_;
  QLabel* downloadNotification_;
};

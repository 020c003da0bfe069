#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <cstdint>
#include <string>

#include "gui/model/CDlgNotifySelect.h"

class CRegFuncSrvr;
class DialogPrompter;

// The notification picker ("Notifications", 1459): list 1612, Select 1, Setup 4
// (CDlgNotificationsWidget), Cancel 2.
class CDlgNotifySelectWidget : public QDialog {
public:
  CDlgNotifySelectWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CDlgNotifySelect& Model() { return model_; }

private:
  void Refresh();

  CDlgNotifySelect model_;
  QTreeWidget* list_;
};

// A notification "..." button (the user dialog's 1475, 1466 and 3112, the domain dialog's 3133 and
// 3134): runs the picker; on Select `id` becomes the chosen id (0 when none was selected) and
// `name` its name ("none" when it does not load). True when the picker ended with Select.
bool RunCDlgNotifySelect(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter,
                         int32_t& id, std::string& name);

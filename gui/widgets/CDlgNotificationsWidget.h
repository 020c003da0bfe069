#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <array>

#include "gui/model/CDlgNotifications.h"

class CRegFuncSrvr;
class DialogPrompter;

// The notification list ("Notifications", 1457): list 1599, &New 1596, &Edit 1598, D&uplicate
// 1600, &Delete 1597, OK 1, Cancel 2. Records are edited in CDlgNotifyWidget and saved at once.
class CDlgNotificationsWidget : public QDialog {
public:
  CDlgNotificationsWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CDlgNotifications& Model() { return model_; }
  void Refresh();

private:
  CDlgNotifications model_;
  QTreeWidget* list_;
  std::array<QPushButton*, 3> changes_;
};

// A list of notifications with the columns Name, Server, Email and Subject.
[[nodiscard]] QTreeWidget* NewNotificationList(QWidget* parent, int id);

// The list on its own (the global settings' "Notifications", the picker's "Setup").
void RunCDlgNotifications(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter);

#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <array>

#include "gui/model/CDlgGroups.h"

class CRegFuncSrvr;
class DialogPrompter;

// The group list ("Groups", 1050): list 1265, New 1266, Edit 1267, Delete 1268, Copy 1269,
// "Select" 1, "Close" 2. Groups are edited in CDlgGroupWidget.
class CDlgGroupsWidget : public QDialog {
public:
  CDlgGroupsWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CDlgGroups& Model() { return model_; }
  void Refresh();

private:
  CDlgGroups model_;
  QTreeWidget* list_;
  std::array<QPushButton*, 3> changes_{};
};

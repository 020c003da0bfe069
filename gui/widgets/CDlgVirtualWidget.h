#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "gui/model/CDlgVirtual.h"

class DialogPrompter;

// A domain's virtual paths ("Virtual Paths", 1055): list 1320, &Add 1316, &Edit 1319, &Delete
// 1318, OK 1, Cancel 2. Entries are edited in CDlgVirtSettingsWidget.
class CDlgVirtualWidget : public QDialog {
public:
  CDlgVirtualWidget(DialogPrompter& prompter, std::vector<std::string>& entries,
                    QWidget* parent = nullptr);

  [[nodiscard]] CDlgVirtual& Model() { return model_; }
  void Refresh();

private:
  CDlgVirtual model_;
  QTreeWidget* list_;
  QPushButton* edit_;
  QPushButton* delete_;
};

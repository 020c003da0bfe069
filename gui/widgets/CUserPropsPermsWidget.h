#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <array>

#include "gui/model/CUserPropsPerms.h"
#include "gui/widgets/CPropsPage.h"

class DialogPrompter;

// The Permissions page (1029) of the user and the group dialog: rule list 1227, &Add 1189,
// &Delete 1192, manual folder 1410, the nine rights boxes and "Allow file duplication" 3124
// (hidden for a group).
class CUserPropsPermsWidget : public CPropsPage {
public:
  CUserPropsPermsWidget(CUserPropsPerms& model, DialogPrompter& prompter, QWidget* parent);
  void Exchange(bool save) override;

private:
  void ShowRows();
  void ShowBoxes();

  CUserPropsPerms& model_;
  DialogPrompter& prompter_;
  QTreeWidget* list_;
  QPushButton* delete_;
  QLineEdit* manual_;
  std::array<QCheckBox*, CUserPropsPerms::kRights> boxes_{};
  QCheckBox* copyAllowed_;
};

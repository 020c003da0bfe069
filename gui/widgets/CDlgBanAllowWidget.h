#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "gui/model/CDlgBanAllow.h"
#include "gui/widgets/CDlgBanOtherWidget.h"

class BridgeViews;
class CRegFuncSrvr;
class CserverApp;
class DialogPrompter;

// The access rules ("Access rules", 1030): "Allow Access" 1196, "Deny Access" 1197, rule text
// 1225, "&Add" 1198, "&Update" 1201, list 1222, "&Delete" 1199, "&Other" 1278, "&Reload" 1279,
// OK 1, Cancel 2. With `userRules` it runs in per-user mode on a copy of them (Model().rules
// after OK) and Reload is off.
class CDlgBanAllowWidget : public QDialog {
public:
  CDlgBanAllowWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                     const std::vector<std::string>* userRules, CDlgBanAllow::Reloader reloader,
                     BanListOpener banLists, QWidget* parent = nullptr);

  [[nodiscard]] CDlgBanAllow& Model() { return model_; }
  void Refresh();

private:
  void Exchange(bool save);

  CDlgBanAllow model_;
  QRadioButton* allow_;
  QRadioButton* deny_;
  QLineEdit* ruleText_;
  QTreeWidget* list_;
  QPushButton* update_;
  QPushButton* delete_;
};

// The main window's "Access Rules": the shared rules of the application's store, reloaded into
// its servers (in this process or in the service) and its ban lists.
void RunAccessRules(QWidget* parent, CserverApp& app, BridgeViews& bridge,
                    DialogPrompter& prompter);
// The user dialog's "Access Rules": per-user mode on the user's rules; true with the new rules in
// `rules` after OK.
bool RunUserAccessRules(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter,
                        std::vector<std::string>& rules);

#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "gui/model/CDlgSetup.h"
#include "gui/widgets/CDlgDomainWidget.h"
#include "gui/widgets/DesktopTextViewer.h"

class CRegFuncSrvr;
class DialogPrompter;

// The Setup window (dialog 1031): domain list 1204 with New 1277, Edit 1208, Delete 1202, Copy
// 1203; user list 1205 with &New 1210, &Edit 1214, &Delete 1212, &Copy 1217; labels 1545 and
// 1546; "Cert Wizard" 1287 (a request for the current user), "Cert Install" 1288; OK 1. Users
// are edited in CUserPropsWidget, domains in CDlgDomainWidget.
class CDlgSetupWidget : public QDialog {
public:
  CDlgSetupWidget(CRegFuncSrvr& store, DialogPrompter& prompter, std::function<void()> backupConfig,
                  QWidget* parent = nullptr);

  [[nodiscard]] CDlgSetup& Model() { return model_; }
  // The folder of the domains' SSH host key files, where "Cert Wizard" proposes the request file
  // (the default certificate folder until set).
  void SetCertFolder(std::filesystem::path folder) { certFolder_ = std::move(folder); }
  // Gives every domain dialog its openers of other windows' dialogs before it runs.
  void SetDomainDialogSetup(CDlgDomainWidget::Setup setup) { domainSetup_ = std::move(setup); }
  // Shows the model's rows, selections, labels and button states again.
  void Refresh();

  // Closing in any way saves (CDlgSetup::OnClose).
  void done(int result) override;

private:
  void Run(void (CDlgSetup::*operation)());
  // The user list, then ShowControls.
  void ShowUsers();
  // The labels and the buttons' and user list's states.
  void ShowControls();

  CDlgSetup model_;
  std::filesystem::path certFolder_;
  CDlgDomainWidget::Setup domainSetup_;
  QTreeWidget* domains_;
  QTreeWidget* users_;
  QPushButton* domainNew_;
  QPushButton* domainEdit_;
  QPushButton* userNew_;
  QPushButton* userEdit_;
  QPushButton* userDelete_;
  QPushButton* userCopy_;
  QLabel* usersLabel_;
  QLabel* totalLabel_;
  DesktopTextViewer viewer_;
};

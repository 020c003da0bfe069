#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/model/CDlgService.h"

// "Service" (dialog 1069): "User" 1368, "&Create Service" / "Update Service" 1402, "&Delete
// Service" 1499, the program line 1555; OK 1, Cancel 2. No password control: the service runs as
// the installing account. Closing in any way writes the account (CDlgService::OnClose).
class CDlgServiceWidget : public QDialog {
public:
  CDlgServiceWidget(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service,
                    QWidget* parent = nullptr);

  [[nodiscard]] CDlgService& Model() { return model_; }
  void done(int result) override;

private:
  void Run(void (CDlgService::*operation)());
  void Show();

  CDlgService model_;
  QLineEdit* user_;
  QPushButton* create_;
  QPushButton* delete_;
  QLabel* program_;
};

#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/widgets/BackgroundCall.h"
#include "gui/widgets/CPropsPage.h"

class CRegFuncSrvr;
class CUserPropsSecurity;
class DialogPrompter;

// The Security page (1053): key file 1296 with "..." 1512, key authentication 1229, one-time
// codes (server 3111 with its picker 3112, contact 3113, days 3115, Send 3118, Reset 3114, Cancel
// 3121), the user's own access rules (1556) and the key pair generator (1514). Send mails off the
// GUI thread.
class CUserPropsSecurityWidget : public CPropsPage {
public:
  CUserPropsSecurityWidget(CUserPropsSecurity& model, CRegFuncSrvr& store, DialogPrompter& prompter,
                           QWidget* parent);
  void Exchange(bool save) override;

private:
  void OnSend();

  CUserPropsSecurity& model_;
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  QLineEdit* keyFile_;
  QCheckBox* noKey_;
  QLabel* server_;
  QLineEdit* contact_;
  QLineEdit* days_;
  QPushButton* send_;
  BackgroundCall sending_;
};

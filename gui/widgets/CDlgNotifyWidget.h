#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>

#include "gui/model/CDlgNotify.h"
#include "gui/widgets/BackgroundCall.h"

class CSecureEdit;
class DialogPrompter;

// One notification target ("Notification", 1458): description 1630, from 1601, to 1610, server
// 1602, account 1604, password 1605, Auth Login 1603, Clear Login 1607, No Auth 1609, No TLS 1611,
// Force TLS 1635, TLS 1.2 1636, the transfer events 1606, 1617 and 1618, subject 1613, message
// 1616 (one line), "?" 1631, Test 3119 (sends off the GUI thread), OK 1, Cancel 2.
class CDlgNotifyWidget : public QDialog {
public:
  CDlgNotifyWidget(CDlgNotify& model, DialogPrompter& prompter, QWidget* parent = nullptr);
  void Exchange(bool save);

private:
  void OnTest();

  CDlgNotify& model_;
  DialogPrompter& prompter_;
  QLineEdit* description_;
  QLineEdit* from_;
  QLineEdit* to_;
  QLineEdit* server_;
  QLineEdit* account_;
  CSecureEdit* password_;
  QLineEdit* subject_;
  QLineEdit* message_;
  std::array<QCheckBox*, CDlgNotify::kAuthKinds> auth_;
  QCheckBox* noTls_;
  QCheckBox* forceTls_;
  QCheckBox* tls12_;
  std::array<QRadioButton*, 3> events_;
  QPushButton* test_;
  BackgroundCall testing_;
};

#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "gui/model/CDlgGenCerts.h"
#include "gui/widgets/BackgroundCall.h"

class CSecureEdit;
class DialogPrompter;

// The key pair generator ("Generate Key Pair", 1054): output folder 1301 with "..." 1302, file
// names 1304 and 1307, password 1309, bits 1308, key type 1312, RFC 4716 1449, "Create" 1,
// "Cancel" 2. The key is made off the GUI thread; "Create" is off meanwhile.
class CDlgGenCertsWidget : public QDialog {
public:
  explicit CDlgGenCertsWidget(DialogPrompter& prompter, QWidget* parent = nullptr);

private:
  void Exchange(bool save);
  void OnCreate();

  CDlgGenCerts model_;
  DialogPrompter& prompter_;
  QLineEdit* folder_;
  QLineEdit* privateName_;
  QLineEdit* publicName_;
  CSecureEdit* password_;
  QComboBox* bits_;
  QComboBox* type_;
  QCheckBox* rfc4716_;
  QPushButton* create_;
  BackgroundCall creating_;
};

// The user dialog's "Generate Key Pair".
void RunGenerateKeyPair(QWidget* parent, DialogPrompter& prompter);

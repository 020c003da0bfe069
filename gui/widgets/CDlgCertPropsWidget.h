#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "gui/model/CDlgCertProps.h"

class CSecureEdit;

// "Server certificate information" (1046): Common Name 1252, Email 1253, Organization 1255, Unit
// 1256, City/Town 1257, State/Province 1258, Country 1107, Password 1260, Alg 1442, Bits 1308,
// "&Certs" 1092, Ok 1, Cancel 2. Opened for a domain with its "C1" to "C7" and "DI".
class CDlgCertPropsWidget : public QDialog {
public:
  CDlgCertPropsWidget(DialogPrompter& prompter, CserverApp& app, const CSDomain& domain,
                      QWidget* parent = nullptr);

  [[nodiscard]] CDlgCertProps& Model() { return model_; }

private:
  void Exchange(bool save);

  CDlgCertProps model_;
  QLineEdit* commonName_;
  QLineEdit* email_;
  QLineEdit* organization_;
  QLineEdit* unit_;
  QLineEdit* city_;
  QLineEdit* state_;
  QLineEdit* country_;
  CSecureEdit* password_;
  QComboBox* hash_;
  QComboBox* bits_;
};

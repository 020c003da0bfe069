#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "gui/model/CUT_CertificateInstallDlg.h"

// "Install Certificate" (129): "From &File:" 1133 with the file edit 1131 and "&Browse" 1132,
// "From &Text:" 1134 with the text edit 1135, "Install" 1, Cancel 2.
class CUT_CertificateInstallDlgWidget : public QDialog {
public:
  explicit CUT_CertificateInstallDlgWidget(DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CUT_CertificateInstallDlg& Model() { return model_; }

private:
  void Exchange(bool save);
  void UpdateControls();

  CUT_CertificateInstallDlg model_;
  QRadioButton* fromFile_;
  QRadioButton* fromText_;
  QLineEdit* file_;
  QPushButton* browse_;
  QPlainTextEdit* text_;
  QPushButton* install_;
};

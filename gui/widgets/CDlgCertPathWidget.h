#pragma once

#include <QDialog>
#include <QLineEdit>

class CDlgCertPath;
class DialogPrompter;

// "Certificate Path" (1074): group " Path" with the folder edit 1237 and "..." 1239, OK 1,
// Cancel 2.
class CDlgCertPathWidget : public QDialog {
public:
  CDlgCertPathWidget(CDlgCertPath& model, DialogPrompter& prompter, QWidget* parent = nullptr);

private:
  CDlgCertPath& model_;
  QLineEdit* folder_;
};

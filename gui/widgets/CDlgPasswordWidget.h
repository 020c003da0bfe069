#pragma once

#include <QDialog>
#include <QLineEdit>

struct CDlgPassword;

// "Confirm password" (1047): password edit 1261, OK 1, Cancel 2.
class CDlgPasswordWidget : public QDialog {
public:
  explicit CDlgPasswordWidget(CDlgPassword& model, QWidget* parent = nullptr);

private:
  CDlgPassword& model_;
  QLineEdit* edit_;
};

#pragma once

#include <QComboBox>
#include <QDialog>

class CDlgCertSSHProps;

// The size of a host key ("Properties", 1461): label 1644, editable combo box 1645, OK 1,
// Cancel 2.
class CDlgCertSSHPropsWidget : public QDialog {
public:
  explicit CDlgCertSSHPropsWidget(CDlgCertSSHProps& model, QWidget* parent = nullptr);

private:
  CDlgCertSSHProps& model_;
  QComboBox* sizes_;
};

#pragma once

#include <QCheckBox>
#include <QDialog>

struct CDlgSSHFIPS;

// The FIPS options ("Settings", 2005): check box 3142, OK 1, Cancel 2.
class CDlgSSHFIPSWidget : public QDialog {
public:
  explicit CDlgSSHFIPSWidget(CDlgSSHFIPS& model, QWidget* parent = nullptr);
};

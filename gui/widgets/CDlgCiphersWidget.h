#pragma once

#include <QDialog>

#include "gui/model/CDlgCiphers.h"

// The cipher list (1075, "Dialog"): list box 1140, OK 1, Cancel 2; it changes nothing.
class CDlgCiphersWidget : public QDialog {
public:
  explicit CDlgCiphersWidget(QWidget* parent = nullptr);

private:
  CDlgCiphers model_;
};

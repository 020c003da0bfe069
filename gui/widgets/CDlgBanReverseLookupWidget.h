#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "gui/model/CDlgBanReverseLookup.h"

class CRegFuncSrvr;
class DialogPrompter;

// The reverse look-up ("Reverse lookup", 1481): "Enable reverse lookup" 1662, the hidden
// "DNSBL Server(s)" edit 1661, OK 1, Cancel 2. OK saves at once.
class CDlgBanReverseLookupWidget : public QDialog {
public:
  CDlgBanReverseLookupWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                             QWidget* parent = nullptr);

  [[nodiscard]] CDlgBanReverseLookup& Model() { return model_; }

private:
  void Exchange(bool save);

  CDlgBanReverseLookup model_;
  QCheckBox* enable_;
  QLineEdit* dnsbl_;
};

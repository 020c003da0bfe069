#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>

#include "gui/model/CDlgPrompt.h"

// The information prompt ("Info", dialog 300): text 1553, "Don't ask again" 1229, OK and Cancel.
class CDlgPromptWidget : public QDialog {
public:
  CDlgPromptWidget(CDlgPrompt& model, QWidget* parent = nullptr);

private:
  CDlgPrompt& model_;
  QLabel* text_;
  QCheckBox* dontAsk_;
};

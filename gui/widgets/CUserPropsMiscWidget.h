#pragma once

#include <QCheckBox>
#include <QLineEdit>

#include "gui/widgets/CPropsPage.h"

class CUserPropsMisc;
class DialogPrompter;

// The Miscellaneous page (2000): user log 3102 with "..." 3101, legacy listings 3130; the SFTP v4
// box 3123 stays hidden and disabled.
class CUserPropsMiscWidget : public CPropsPage {
public:
  CUserPropsMiscWidget(CUserPropsMisc& model, DialogPrompter& prompter, QWidget* parent);
  void Exchange(bool save) override;

private:
  CUserPropsMisc& model_;
  QLineEdit* userLog_;
  QCheckBox* legacy_;
};

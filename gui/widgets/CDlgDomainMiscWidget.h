#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgDomainMisc;

// "Misc settings" (34): boxes 1424, 3006 (asks first), 3116; numbers 1427, 1156, 1160, 1701,
// 3000, 3003; password level list 3140; OK 1, Cancel 2.
class CDlgDomainMiscWidget : public CDlgDomainForm {
public:
  CDlgDomainMiscWidget(CDlgDomainMisc& model, DialogPrompter& prompter, QWidget* parent = nullptr);
};

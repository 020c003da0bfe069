#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgDomainBan;

// "Auto-ban options" (22): seconds 1557, failed attempts 1371, OK 1, Cancel 2.
class CDlgDomainBanWidget : public CDlgDomainForm {
public:
  CDlgDomainBanWidget(CDlgDomainBan& model, DialogPrompter& prompter, QWidget* parent = nullptr);
};

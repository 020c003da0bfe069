#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgKeyOpts;

// "Key Authentication options" (1483): bypass box 1676, OK 1, Cancel 2.
class CDlgKeyOptsWidget : public CDlgDomainForm {
public:
  CDlgKeyOptsWidget(CDlgKeyOpts& model, DialogPrompter& prompter, QWidget* parent = nullptr);
};

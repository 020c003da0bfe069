#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgDomainAdvConn;

// "Advanced connection settings" (24): accept maximum 1093, OK 1, Cancel 2.
class CDlgDomainAdvConnWidget : public CDlgDomainForm {
public:
  CDlgDomainAdvConnWidget(CDlgDomainAdvConn& model, DialogPrompter& prompter,
                          QWidget* parent = nullptr);
};

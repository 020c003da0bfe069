#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgDomainUsersAdv;

// "Domain settings" (1073): LDAP base DN 1445, OK 1, Cancel 2.
class CDlgDomainUsersAdvWidget : public CDlgDomainForm {
public:
  CDlgDomainUsersAdvWidget(CDlgDomainUsersAdv& model, DialogPrompter& prompter,
                           QWidget* parent = nullptr);
};

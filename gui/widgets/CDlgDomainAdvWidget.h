#pragma once

#include <QLabel>

#include "gui/model/CDlgDomainAdv.h"
#include "gui/widgets/CDlgDomainForm.h"

class CRegFuncSrvr;

// "Post Transfer Commands" (1065): upload command 1412 with "..." 3131 and return code 1415,
// download command 1527 with "..." 3132 and return code 1433, notifications 1610 / 1608 with
// "..." 3133 / 3134 (disabled without a notification picker), help text 3136; OK 1, Cancel 2.
class CDlgDomainAdvWidget : public CDlgDomainForm {
public:
  CDlgDomainAdvWidget(CDlgDomainAdv& model, CRegFuncSrvr& store, DialogPrompter& prompter,
                      CDlgDomainAdv::NotificationPicker picker, QWidget* parent = nullptr);

private:
  CDlgDomainAdv::NotificationPicker picker_;
};

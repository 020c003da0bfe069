#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgHttpsSettings;

// "HTTPs settings" (1070): port 1425, row template 1451 with its example, header 1521, footer 1524,
// OK 1, Cancel 2.
class CDlgHttpsSettingsWidget : public CDlgDomainForm {
public:
  CDlgHttpsSettingsWidget(CDlgHttpsSettings& model, DialogPrompter& prompter,
                          QWidget* parent = nullptr);
};

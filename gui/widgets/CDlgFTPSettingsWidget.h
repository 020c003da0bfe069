#pragma once

#include "gui/widgets/CDlgDomainForm.h"

class CDlgFTPSettings;

// "FTP protocol settings" (301): boxes 1245, 1274, 1276, 1354, 1365, 1356, 1358, 1364, 1240,
// 1677, 1241, 1360, 1281; encoding combo box 1573 (editable: an entry or a code page number);
// OK 1, Cancel 2.
class CDlgFTPSettingsWidget : public CDlgDomainForm {
public:
  CDlgFTPSettingsWidget(CDlgFTPSettings& model, DialogPrompter& prompter,
                        QWidget* parent = nullptr);
};

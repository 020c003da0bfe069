#pragma once

#include <QDialog>
#include <QLineEdit>

class CDlgVirtSettings;
class DialogPrompter;

// One virtual path ("Virtual Path settings", 1056): name 1322, physical path 1323 with "..." 1327,
// mapped path 1325 with "..." 1328, OK 1, Cancel 2.
class CDlgVirtSettingsWidget : public QDialog {
public:
  CDlgVirtSettingsWidget(CDlgVirtSettings& model, DialogPrompter& prompter,
                         QWidget* parent = nullptr);

private:
  void Exchange(bool save);

  CDlgVirtSettings& model_;
  QLineEdit* name_;
  QLineEdit* path_;
  QLineEdit* mapped_;
};

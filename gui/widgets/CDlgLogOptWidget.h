#pragma once

#include <QCheckBox>
#include <QDialog>
#include <array>

#include "gui/model/CDlgLogOpt.h"

class DialogPrompter;

// What a domain logs ("Logging Options", 1063): Logging On 1393, Log all information 1471, the
// event boxes 1384 to 1391, Command details 1394, &More 1392 (CDlgLoggingWidget), OK 1, Cancel 2.
class CDlgLogOptWidget : public QDialog {
public:
  CDlgLogOptWidget(CDlgLogOpt& model, DialogPrompter& prompter, QWidget* parent = nullptr);
  void Exchange(bool save);

private:
  // Reads the boxes, applies a rule of the model and shows the boxes again.
  void Apply(void (CDlgLogOpt::*rule)());

  CDlgLogOpt& model_;
  QCheckBox* logOn_;
  QCheckBox* logAll_;
  std::array<QCheckBox*, CDlgLogOpt::kEventCount> events_;
  QCheckBox* details_;
};

// The domain dialog's "Logging options": the domain's logging values edited; true when the
// dialog ended with OK and `domain` took them.
bool RunCDlgLogOpt(QWidget* parent, DialogPrompter& prompter, CSDomain& domain);

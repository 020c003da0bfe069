/*
 * Edits a log file's name template, its period and its time and per-user options on a CDlgLogging
 * owned by the caller. Each click on a period box passes through the model's OnPeriod, which
 * settles the boxes before they are shown again. CDlgLogOptWidget runs the dialog for a domain,
 * while RunSystemLogOptions wraps it with the load and save of the system log.
 */
#include "gui/widgets/CDlgLoggingWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/model/DialogPrompter.h"
#include "gui/widgets/Controls.h"

CDlgLoggingWidget::CDlgLoggingWidget(CDlgLogging& model, DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgLogging"));
  setWindowTitle(tr("Logging Options"));
  resize(460, 200);
  const std::pair<int, const char*> periods[CDlgLogging::kPeriods] = {
      {1347, "Monthly"}, {1349, "Daily"}, {1372, "Hourly"}};
  auto* grid = new QGridLayout(this);
  // Periods count from 1 for OnPeriod, while the arrays and grid columns count from 0: "Daily" is
  // period 2, held at index 1 and placed in column 1.
  for (int32_t period = 1; period <= CDlgLogging::kPeriods; ++period) {
    const auto& [id, text] = periods[period - 1];
    periods_[period - 1] = NewControl<QCheckBox>(this, id, tr(text));
    grid->addWidget(periods_[period - 1], 0, period - 1);
    // The period is captured by value, so each box reports its own number.
    connect(periods_[period - 1], &QCheckBox::clicked, this, [this, period] {
      Exchange(true);
      model_.OnPeriod(period);
      Exchange(false);
    });
  }
  file_ = NewControl<QLineEdit>(this, 1345);
  localTime_ = NewControl<QCheckBox>(this, 1664, tr("Local time for timestamp (not GMT)"));
  perUser_ = NewControl<QCheckBox>(this, 3100, tr("Create log for each user"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  grid->addWidget(new QLabel(tr("Log filename (include path)"), this), 1, 0, 1, 3);
  grid->addWidget(file_, 2, 0, 1, 3);
  grid->addWidget(localTime_, 3, 0, 1, 3);
  grid->addWidget(perUser_, 4, 0, 1, 3);
  grid->addWidget(ok, 5, 1);
  grid->addWidget(cancel, 5, 2);

  connect(ok, &QPushButton::clicked, this, [this, &prompter] {
    Exchange(true);
    // OnOK gets the prompter and may refuse; the dialog then stays open with what was typed.
    if (model_.OnOK(prompter)) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  // Offered only where the model says so. The hidden box still takes part in Exchange, so the
  // model's perUser value passes through unchanged.
  perUser_->setVisible(model_.offerPerUser);
  Exchange(false);
}

// Copies the fields in either direction; the loop counts from 0 here, unlike the one in the
// constructor.
void CDlgLoggingWidget::Exchange(bool save) {
  for (int32_t period = 0; period < CDlgLogging::kPeriods; ++period)
    ::Exchange(periods_[period], model_.periodBoxes[period], save);
  ::Exchange(file_, model_.fileTemplate, save);
  ::Exchange(localTime_, model_.localTime, save);
  ::Exchange(perUser_, model_.perUser, save);
}

bool RunSystemLogOptions(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter) {
  // Built with the length limit for the system log's template, and declared before the dialog,
  // which keeps a reference to it.
  CDlgLogging model(CDlgLogging::kMaxSystemTemplateChars);
  model.LoadSystemLog(store);
  CDlgLoggingWidget dialog(model, prompter, parent);
  // Saving is tried only after OK, so false means either that the dialog was cancelled or that
  // SaveSystemLog returned false.
  return dialog.exec() == QDialog::Accepted && model.SaveSystemLog(store, prompter);
}

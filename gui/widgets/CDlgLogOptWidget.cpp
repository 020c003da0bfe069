/*
 * Edits which events a domain logs. RunCDlgLogOpt loads a model from the domain, runs the dialog
 * on it and saves it back only on OK. Inside the dialog, a click on a box that affects others goes
 * through Apply, which reads the boxes, runs the model's rule and shows the outcome. Exchange also
 * enables the boxes as the model says.
 */
#include "gui/widgets/CDlgLogOptWidget.h"

#include <QGridLayout>
#include <QPushButton>

#include "gui/widgets/CDlgLoggingWidget.h"
#include "gui/widgets/Controls.h"
#include "records/CSDomain.h"

namespace {

// Position is the event's index: the same i picks the entry here, the box in events_ and the value
// in the model's events, so the order must match CDlgLogOpt.
constexpr std::pair<int, const char*> kEventBoxes[CDlgLogOpt::kEventCount] = {
    {1384, "System/server status"},
    {1385, "Uploads"},
    {1386, "Downloads"},
    {1387, "Login / logoff"},
    {1388, "Dir create"},
    {1389, "Delete of files/paths"},
    {1390, "Commands"},
    {1391, "Command responses"}};

}  // namespace

CDlgLogOptWidget::CDlgLogOptWidget(CDlgLogOpt& model, DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("CDlgLogOpt"));
  setWindowTitle(tr("Logging Options"));
  logOn_ = NewControl<QCheckBox>(this, 1393, tr("Logging On"));
  logAll_ = NewControl<QCheckBox>(this, 1471, tr("Log all information"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(logOn_, 0, 0);
  grid->addWidget(logAll_, 1, 0);
  for (size_t i = 0; i < CDlgLogOpt::kEventCount; ++i) {
    events_[i] = NewControl<QCheckBox>(this, kEventBoxes[i].first, tr(kEventBoxes[i].second));
    // Two boxes to a row from row 2 on: i = 5 goes to row 2 + 5 / 2 = 4, column 1. Eight boxes end
    // in row 5, just above "Command details".
    grid->addWidget(events_[i], 2 + static_cast<int>(i) / 2, static_cast<int>(i) % 2);
  }
  details_ = NewControl<QCheckBox>(this, 1394, tr("Command details"));
  auto* more = NewControl<QPushButton>(this, 1392, tr("&More"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  grid->addWidget(details_, 6, 1);
  grid->addWidget(more, 7, 0);
  grid->addWidget(ok, 8, 0);
  grid->addWidget(cancel, 8, 1);

  // Uses clicked, which setting a box from code doesn't emit, so showing the model again can't
  // start the rule a second time.
  connect(logAll_, &QCheckBox::clicked, this, [this] { Apply(&CDlgLogOpt::OnLogAll); });
  // Both boxes run the same rule, OnCommands.
  for (const size_t box : {CDlgLogOpt::kCommands, CDlgLogOpt::kReplies})
    connect(events_[box], &QCheckBox::clicked, this, [this] { Apply(&CDlgLogOpt::OnCommands); });
  connect(more, &QPushButton::clicked, this, [this, &prompter] {
    Exchange(true);
    // The model supplies the CDlgLogging and gets back whether its dialog ended with OK.
    model_.OnMore([this, &prompter](CDlgLogging& logging) {
      CDlgLoggingWidget dialog(logging, prompter, this);
      return dialog.exec() == QDialog::Accepted;
    });
    Exchange(false);
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    // Copies the boxes into the caller's model without a check; Cancel leaves out this last read.
    Exchange(true);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Exchange(false);
}

// The rule works on the model alone, so the boxes must be read before it and shown after it.
void CDlgLogOptWidget::Apply(void (CDlgLogOpt::*rule)()) {
  Exchange(true);
  (model_.*rule)();
  Exchange(false);
}

void CDlgLogOptWidget::Exchange(bool save) {
  ::Exchange(logOn_, model_.logOn, save);
  ::Exchange(logAll_, model_.logAll, save);
  for (size_t i = 0; i < CDlgLogOpt::kEventCount; ++i) {
    ::Exchange(events_[i], model_.events[i], save);
    // Done in both directions; when saving, this merely repeats the state set by the last rule.
    events_[i]->setEnabled(model_.eventsEnabled);
  }
  ::Exchange(details_, model_.commandDetails, save);
  details_->setEnabled(model_.detailsEnabled);
}

bool RunCDlgLogOpt(QWidget* parent, DialogPrompter& prompter, CSDomain& domain) {
  CDlgLogOpt model;
  // The model is a separate set of values, so the domain keeps its own until Save, and Cancel
  // changes nothing in it.
  model.Load(domain);
  CDlgLogOptWidget dialog(model, prompter, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  model.Save(domain);
  return true;
}

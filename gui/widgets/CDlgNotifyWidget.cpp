/*
 * Edits one notification target held in a model that belongs to the caller. Exchange copies the
 * fields between controls and model in either direction, and each action that needs current values
 * calls it with true first. The transfer event is the exception: its radio buttons write to the
 * model when clicked. A test mail is sent in the background from a prepared copy, so the dialog
 * stays usable meanwhile.
 */
#include "gui/widgets/CDlgNotifyWidget.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <memory>

#include "gui/model/DialogPrompter.h"
#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/Controls.h"

namespace {

constexpr int kColumns = 4;

}  // namespace

CDlgNotifyWidget::CDlgNotifyWidget(CDlgNotify& model, DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(model), prompter_(prompter) {
  setObjectName(QStringLiteral("CDlgNotify"));
  setWindowTitle(tr("Notification"));
  resize(520, 420);
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Places a label in column 0 and the edit over the remaining three columns, then moves on to the
  // next row. It returns the edit so that creation and layout fit in one statement.
  auto addEdit = [&](QLineEdit* edit, const QString& label) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(edit, row++, 1, 1, kColumns - 1);
    return edit;
  };
  description_ = addEdit(NewControl<QLineEdit>(this, 1630), tr("Description"));
  from_ = addEdit(NewControl<QLineEdit>(this, 1601), tr("Email from address"));
  to_ = addEdit(NewControl<QLineEdit>(this, 1610), tr("Email to address"));
  server_ = addEdit(NewControl<QLineEdit>(this, 1602), tr("Email server"));
  account_ = addEdit(NewControl<QLineEdit>(this, 1604), tr("Email account"));
  password_ = NewControl<CSecureEdit>(this, 1605);
  addEdit(password_, tr("Email password"));

  // The position in this table gives the kind passed to OnAuth, counted from 1. "Clear Login"
  // (1607) is kind 2, kept in auth_[1] and placed in grid column 2.
  const std::pair<int, const char*> authBoxes[CDlgNotify::kAuthKinds] = {
      {1603, "Auth Login"}, {1607, "Clear Login"}, {1609, "No Auth"}};
  for (int32_t kind = 1; kind <= CDlgNotify::kAuthKinds; ++kind) {
    const auto& [id, text] = authBoxes[kind - 1];
    auth_[kind - 1] = NewControl<QCheckBox>(this, id, tr(text));
    grid->addWidget(auth_[kind - 1], row, kind);
    connect(auth_[kind - 1], &QCheckBox::clicked, this, [this, kind] {
      // The controls are saved before OnAuth because the reload after it overwrites all of them;
      // without the save, text typed since the last exchange would be lost.
      Exchange(true);
      model_.OnAuth(kind);
      Exchange(false);
    });
  }
  ++row;
  noTls_ = NewControl<QCheckBox>(this, 1611, tr("No TLS"));
  forceTls_ = NewControl<QCheckBox>(this, 1635, tr("Force TLS"));
  tls12_ = NewControl<QCheckBox>(this, 1636, tr("TLS 1.2"));
  int column = 1;
  for (QCheckBox* box : {noTls_, forceTls_, tls12_}) grid->addWidget(box, row, column++);
  ++row;

  // The radio buttons of the transfer events 1 to 3; none is checked for event 0.
  auto* eventGroup = new QButtonGroup(this);
  const std::pair<int, const char*> eventButtons[3] = {
      {1606, "Successful transfers"}, {1617, "Failed transfers"}, {1618, "All transfers"}};
  grid->addWidget(new QLabel(tr("Send after"), this), row, 0);
  // Events count from 1 and the arrays from 0: event 2 is "Failed transfers" (1617), kept in
  // events_[1] and shown in column 2.
  for (int32_t event = 1; event <= 3; ++event) {
    const auto& [id, text] = eventButtons[event - 1];
    events_[event - 1] = NewControl<QRadioButton>(this, id, tr(text));
    eventGroup->addButton(events_[event - 1], event);
    grid->addWidget(events_[event - 1], row, event);
    connect(events_[event - 1], &QRadioButton::clicked, this,
            [this, event] { model_.event = event; });
  }
  ++row;
  subject_ = addEdit(NewControl<QLineEdit>(this, 1613), tr("Mail subject"));
  message_ = addEdit(NewControl<QLineEdit>(this, 1616), tr("Mail message"));

  auto* help = NewControl<QPushButton>(this, 1631, QStringLiteral("?"));
  test_ = NewControl<QPushButton>(this, 3119, tr("Test"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  grid->addWidget(help, row, 0);
  grid->addWidget(test_, row, 1);
  grid->addWidget(ok, row, 2);
  grid->addWidget(cancel, row, 3);

  connect(help, &QPushButton::clicked, this, [this] { model_.OnHelp(prompter_); });
  connect(test_, &QPushButton::clicked, this, [this] { OnTest(); });
  // The dialog closes only if OnOK returns true; otherwise it stays open with the values as typed.
  connect(ok, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (model_.OnOK(prompter_)) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The model is initialised before its values are shown. Exchange does not cover the event, so
  // its button is checked separately; the range test keeps event 0 from indexing events_[-1].
  // setChecked does not emit clicked, so the model is not written back here.
  model_.OnInitDialog();
  Exchange(false);
  if (model_.event >= 1 && model_.event <= 3) events_[model_.event - 1]->setChecked(true);
}

// Saves the controls, lets the model prepare the mail and sends that in the background. The mail
// is a separate const object, so later edits in the dialog do not change a test under way. The
// error text is shared by both functions: the sending one fills it and the finishing one reads it,
// and shared ownership keeps it alive for both.
void CDlgNotifyWidget::OnTest() {
  Exchange(true);
  auto mail = std::make_shared<const CDlgNotify::TestMail>(model_.PrepareTest(prompter_));
  auto errorText = std::make_shared<std::string>();
  // The button stays disabled until the result arrives, so a second test cannot be started from it
  // while one is running.
  test_->setEnabled(false);
  testing_.Start(
      this, [mail, errorText] { return CDlgNotify::SendTest(*mail, *errorText); },
      [this, errorText](int result) {
        CDlgNotify::FinishTest(result, *errorText, prompter_);
        test_->setEnabled(true);
      });
}

// True copies from the controls to the model, false from the model to the controls. The leading ::
// is needed because this member hides the free Exchange functions of the same name. The transfer
// event is not handled here.
void CDlgNotifyWidget::Exchange(bool save) {
  ::Exchange(description_, model_.description, save);
  ::Exchange(from_, model_.from, save);
  ::Exchange(to_, model_.to, save);
  ::Exchange(server_, model_.server, save);
  ::Exchange(account_, model_.account, save);
  ::Exchange(password_, model_.password, save);
  for (int32_t kind = 0; kind < CDlgNotify::kAuthKinds; ++kind)
    ::Exchange(auth_[kind], model_.authBoxes[kind], save);
  ::Exchange(noTls_, model_.noTls, save);
  ::Exchange(forceTls_, model_.forceTls, save);
  ::Exchange(tls12_, model_.tls12, save);
  ::Exchange(subject_, model_.subject, save);
  ::Exchange(message_, model_.message, save);
}

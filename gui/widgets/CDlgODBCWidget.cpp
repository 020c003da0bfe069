/*
 * Edits the database settings and can try the connection before they are saved. The dialog owns
 * its model: the controls are filled from it once at the start and copied back before a test or
 * OK. The test runs in the background on a copy of the model, and its result is shown through the
 * model itself.
 */
#include "gui/widgets/CDlgODBCWidget.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgODBCWidget::CDlgODBCWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(store, prompter) {
  setObjectName(QStringLiteral("CDlgODBC"));
  setWindowTitle(tr("Database settings"));
  use_ = NewControl<QCheckBox>(this, 1494, tr("Use ODBC"));
  dataSource_ = NewControl<QLineEdit>(this, 1093);
  user_ = NewControl<QLineEdit>(this, 1800);
  password_ = NewControl<CSecureEdit>(this, 1526);
  perDomain_ = NewControl<QCheckBox>(this, 1497, tr("Do not allow users across domains"));
  test_ = NewControl<QPushButton>(this, 1092, tr("test connection"));
  auto* form = new QFormLayout;
  form->addRow(use_);
  form->addRow(tr("DSN:"), dataSource_);
  form->addRow(tr("User"), user_);
  form->addRow(tr("Password"), password_);
  form->addRow(perDomain_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(OkCancelRow(this,
                                [this] {
                                  // OnOK works on the model, so the controls are copied first. If
                                  // it returns false, the dialog stays open.
                                  Exchange(true);
                                  if (model_.OnOK()) accept();
                                },
                                {test_}));

  connect(test_, &QPushButton::clicked, this, [this] { OnTest(); });
  model_.OnInitDialog();
  Exchange(false);
}

void CDlgODBCWidget::Exchange(bool save) {
  ::Exchange(use_, model_.useDatabase, save);
  ::Exchange(dataSource_, model_.dataSource, save);
  ::Exchange(user_, model_.user, save);
  ::Exchange(perDomain_, model_.noUsersAcrossDomains, save);
  // The password bypasses the free Exchange and is read and written through the edit's real text.
  if (save) {
    model_.password = password_->GetRealText();
  } else {
    password_->SetRealText(model_.password);
  }
}

// A copy of the values as typed goes to the test; the button waits for its answer.
void CDlgODBCWidget::OnTest() {
  Exchange(true);
  test_->setEnabled(false);
  // The result enum travels as an int through the background call and is cast back before it is
  // shown. The button is enabled before the result is shown.
  testCall_.Start(
      this, [typed = model_] { return static_cast<int>(typed.TestConnection()); },
      [this](int result) {
        test_->setEnabled(true);
        model_.ShowTestResult(static_cast<CDlgODBC::TestResult>(result));
      });
}

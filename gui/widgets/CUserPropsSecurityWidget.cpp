/*
 * Edits the user's key file, key authentication and one-time code settings, and starts the actions
 * that belong to them. Handlers that need current input call Exchange(true) before they use the
 * model. Sending a code is split in three: the model prepares a user record, a background call
 * sends with it, and the model then finishes with the result. Only the middle step runs apart from
 * the page, so it must not touch widgets or prompt.
 */
#include "gui/widgets/CUserPropsSecurityWidget.h"

#include <QGridLayout>
#include <memory>

#include "gui/model/CUserPropsSecurity.h"
#include "gui/model/DialogPrompter.h"
#include "gui/widgets/CDlgBanAllowWidget.h"
#include "gui/widgets/CDlgGenCertsWidget.h"
#include "gui/widgets/CDlgNotifySelectWidget.h"
#include "gui/widgets/Controls.h"
#include "records/CSUser.h"

namespace {

constexpr const char* kKeyFilter = "Public Certificate Files (*)";

}  // namespace

CUserPropsSecurityWidget::CUserPropsSecurityWidget(CUserPropsSecurity& model, CRegFuncSrvr& store,
                                                   DialogPrompter& prompter, QWidget* parent)
    : CPropsPage("CUserPropsSecurity", parent), model_(model), store_(store), prompter_(prompter) {
  keyFile_ = NewControl<QLineEdit>(this, 1296);
  auto* chooseKey = NewControl<QPushButton>(this, 1512, QStringLiteral("..."));
  auto* generate = NewControl<QPushButton>(this, 1514, tr("Generate Key Pair"));
  noKey_ = NewControl<QCheckBox>(this, 1229, tr("User does not require key authentication"));
  auto* rules = NewControl<QPushButton>(this, 1556, tr("Access Rules"));
  server_ = NewControl<QLabel>(this, 3111);
  auto* pickServer = NewControl<QPushButton>(this, 3112, QStringLiteral("..."));
  contact_ = NewControl<QLineEdit>(this, 3113);
  days_ = NewControl<QLineEdit>(this, 3115);
  MakeNumberBox(days_);
  send_ = NewControl<QPushButton>(this, 3118, tr("Send"));
  auto* reset = NewControl<QPushButton>(this, 3114, tr("Reset"));
  auto* cancel = NewControl<QPushButton>(this, 3121, tr("Cancel"));
  // Asked once, while the page is being built, so the model has to be initialised before that.
  send_->setEnabled(model_.CanSend());

  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(new QLabel(tr("ssh pub cert"), this), row, 0);
  grid->addWidget(keyFile_, row, 1, 1, 2);
  grid->addWidget(chooseKey, row++, 3);
  grid->addWidget(generate, row++, 1);
  grid->addWidget(noKey_, row++, 0, 1, 4);
  grid->addWidget(rules, row++, 1);
  grid->addWidget(new QLabel(tr("Notification server:"), this), row, 0);
  grid->addWidget(server_, row, 1, 1, 2);
  grid->addWidget(pickServer, row++, 3);
  grid->addWidget(new QLabel(tr("Notification contact:"), this), row, 0);
  grid->addWidget(contact_, row++, 1, 1, 3);
  grid->addWidget(new QLabel(tr("Reset OTP every "), this), row, 0);
  grid->addWidget(days_, row, 1);
  grid->addWidget(new QLabel(tr("days"), this), row++, 2);
  grid->addWidget(send_, row, 1);
  grid->addWidget(reset, row, 2);
  grid->addWidget(cancel, row++, 3);
  // The widgets fill rows 0 to 7, so the stretch goes to the empty row 8.
  grid->setRowStretch(row, 1);

  connect(chooseKey, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (const std::optional<std::string> file = prompter_.ChooseFile(kKeyFilter)) {
      model_.keyFile = *file;
      Exchange(false);
    }
  });
  connect(generate, &QPushButton::clicked, this, [this] { RunGenerateKeyPair(this, prompter_); });
  // No exchange is needed here, because the address rules appear in no control of this page.
  connect(rules, &QPushButton::clicked, this,
          [this] { (void)RunUserAccessRules(this, store_, prompter_, model_.addressRules); });
  connect(pickServer, &QPushButton::clicked, this, [this] {
    // The picker changes the server id and name in the model; the reload then shows the name and
    // must not lose a contact or day count typed earlier.
    Exchange(true);
    (void)RunCDlgNotifySelect(this, store_, prompter_, model_.otpSender, model_.otpSenderName);
    Exchange(false);
  });
  connect(send_, &QPushButton::clicked, this, [this] { OnSend(); });
  connect(reset, &QPushButton::clicked, this, [this] {
    Exchange(true);
    model_.OnReset(prompter_);
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    Exchange(true);
    model_.OnCancel(prompter_);
  });
}

void CUserPropsSecurityWidget::OnSend() {
  Exchange(true);
  std::optional<CSUser> prepared = model_.PrepareSend(prompter_);
  // With no prepared record there is nothing to send, and the button has not been disabled yet, so
  // the user can try again.
  if (!prepared) return;
  // Both lambdas share this one record: it outlives OnSend, and the finishing step sees the same
  // object the sending step worked on.
  auto copy = std::make_shared<CSUser>(std::move(*prepared));
  // Stays disabled until the result arrives, so a second click cannot start another call while
  // sending_ is busy.
  send_->setEnabled(false);
  sending_.Start(
      this, [this, copy] { return CUserPropsSecurity::SendCode(store_, *copy); },
      [this, copy](int result) {
        // This step may prompt and changes a widget, so it has to run on the GUI thread. The
        // button is enabled again whatever the result was.
        model_.FinishSend(*copy, result, prompter_);
        send_->setEnabled(true);
      });
}

void CUserPropsSecurityWidget::Exchange(bool save) {
  ::Exchange(keyFile_, model_.keyFile, save);
  ::Exchange(noKey_, model_.noKeyNeeded, save);
  ::Exchange(server_, model_.otpSenderName);
  ::Exchange(contact_, model_.otpAddress, save);
  ::Exchange(days_, model_.otpRenewDays, save);
}

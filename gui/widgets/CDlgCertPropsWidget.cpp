/*
 * Builds the dialog that edits the certificate details of one domain and leaves the decisions to
 * its own CDlgCertProps. The constructor first hands the model three callbacks that open further
 * dialogs, then builds the controls and fills them from the domain. Both "Certs" and "Ok" copy the
 * controls into the model before calling its handler, and the dialog accepts only when that
 * handler returns true.
 */
#include "gui/widgets/CDlgCertPropsWidget.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "gui/model/CDlgPassword.h"
#include "gui/widgets/CDlgCertDeleteWidget.h"
#include "gui/widgets/CDlgPasswordWidget.h"
#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/CertWidgetParts.h"
#include "gui/widgets/CertificateDialogs.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "records/CSDomain.h"

CDlgCertPropsWidget::CDlgCertPropsWidget(DialogPrompter& prompter, CserverApp& app,
                                         const CSDomain& domain, QWidget* parent)
    : QDialog(parent), model_(prompter, app, domain.id) {
  setObjectName(QStringLiteral("CDlgCertProps"));
  setWindowTitle(tr("Server certificate information"));
  // No value stands for Cancel, so the model can tell a cancelled confirmation from one that was
  // accepted with an empty text.
  model_.SetPasswordConfirmer([this]() -> std::optional<std::string> {
    CDlgPassword confirm;
    CDlgPasswordWidget dialog(confirm, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return confirm.confirmation;
  });
  model_.SetCertificatePicker([this, &prompter]() -> std::optional<std::string> {
    CDlgCertDeleteWidget dialog(prompter, this);
    // A dialog that is not ready is never shown, and accepting one with nothing found counts as a
    // cancel.
    if (!dialog.Ready() || dialog.exec() != QDialog::Accepted || dialog.Model().found == 0)
      return std::nullopt;
    return dialog.Model().chosenName;
  });
  model_.SetCertPathChooser(
      [this, &prompter](const std::string& current) -> std::optional<std::string> {
        // The current folder is const, so the chooser works on a copy; a cancelled choice returns
        // nothing rather than the old folder.
        std::string folder = current;
        if (!RunCertPath(this, prompter, folder)) return std::nullopt;
        return folder;
      });

  auto* form = new QFormLayout;
  const auto addEdit = [this, form](int id, const QString& label) {
    auto* edit = NewControl<QLineEdit>(this, id);
    form->addRow(label, edit);
    return edit;
  };
  commonName_ = addEdit(1252, tr("Common Name:"));
  email_ = addEdit(1253, tr("Email:"));
  organization_ = addEdit(1255, tr("Organization:"));
  unit_ = addEdit(1256, tr("Unit:"));
  city_ = addEdit(1257, tr("City/Town:"));
  state_ = addEdit(1258, tr("State/Province:"));
  country_ = addEdit(1107, tr("Country:"));
  password_ = NewControl<CSecureEdit>(this, CDlgCertProps::kPasswordControl);
  form->addRow(tr("Password:"), password_);
  hash_ = NewChoiceBox(this, 1442, CDlgCertProps::HashChoices());
  form->addRow(tr("Alg:"), hash_);
  bits_ = NewChoiceBox(this, 1308, CDlgCertProps::BitsChoices());
  form->addRow(tr("Bits:"), bits_);
  auto* certs = NewControl<QPushButton>(this, 1092, tr("&Certs"));
  QPushButton* ok = nullptr;
  QHBoxLayout* buttons = OkCancelRow(this, ok, tr("Ok"));
  buttons->insertWidget(0, certs);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(certs, &QPushButton::clicked, this, [this] {
    // The handler must see what was typed. When it succeeds, the model's values are shown again
    // before the dialog accepts; when it fails, the controls keep the typed text.
    Exchange(true);
    if (!model_.OnCerts()) return;
    Exchange(false);
    accept();
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (model_.OnOK()) {
      accept();
      return;
    }
    if (model_.FocusControl() == CDlgCertProps::kPasswordControl) password_->setFocus();
  });
  // The domain's values go in before OnInitDialog runs, and the controls are filled last so that
  // they show what both steps left in the model.
  model_.LoadFromDomain(domain);
  model_.OnInitDialog();
  Exchange(false);
}

void CDlgCertPropsWidget::Exchange(bool save) {
  // Pairs each edit box with its model member, so one loop serves both directions; a new text
  // field needs a pair here as well as its row in the constructor.
  const std::pair<QLineEdit*, std::string*> edits[] = {{commonName_, &model_.commonName},
                                                       {email_, &model_.email},
                                                       {organization_, &model_.organization},
                                                       {unit_, &model_.unit},
                                                       {city_, &model_.city},
                                                       {state_, &model_.state},
                                                       {country_, &model_.country}};
  for (const auto& [edit, text] : edits) ::Exchange(edit, *text, save);
  ::Exchange(hash_, model_.hashName, save);
  ::Exchange(bits_, model_.keyBits, save);
  // The password goes through the real text of its CSecureEdit instead of the shared Exchange
  // helper.
  if (save) {
    model_.password = password_->GetRealText();
  } else {
    password_->SetRealText(model_.password, 0);
  }
}

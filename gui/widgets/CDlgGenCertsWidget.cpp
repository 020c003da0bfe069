/*
 * Collects the settings for a new key pair and has the pair made in the background. Exchange moves
 * values between the controls and model_, and each handler that uses the model reads the controls
 * first. OnCreate turns the model into a job, hands it to creating_ and closes the dialog only
 * when FinishCreate accepts the result. The settings live in the dialog's own model, so they are
 * gone once it closes.
 */
#include "gui/widgets/CDlgGenCertsWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <memory>

#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CDlgGenCertsWidget::CDlgGenCertsWidget(DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
  setObjectName(QStringLiteral("CDlgGenCerts"));
  setWindowTitle(tr("Generate Key Pair"));
  folder_ = NewControl<QLineEdit>(this, 1301);
  auto* choose = NewControl<QPushButton>(this, 1302, QStringLiteral("..."));
  privateName_ = NewControl<QLineEdit>(this, 1304);
  publicName_ = NewControl<QLineEdit>(this, 1307);
  password_ = NewControl<CSecureEdit>(this, 1309);
  bits_ = NewControl<QComboBox>(this, 1308);
  bits_->setEditable(true);
  // A typed size is used as text but isn't added to the list when Enter is pressed.
  bits_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& entry : CDlgGenCerts::BitsEntries()) bits_->addItem(ToQ(entry));
  type_ = NewControl<QComboBox>(this, 1312);
  for (const std::string& entry : CDlgGenCerts::TypeEntries()) type_->addItem(ToQ(entry));
  rfc4716_ = NewControl<QCheckBox>(this, 1449, tr("RFC4716 format public key"));
  create_ = NewControl<QPushButton>(this, 1, tr("Create"));
  create_->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));

  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(new QLabel(tr("Output path/folder:"), this), row, 0);
  grid->addWidget(folder_, row, 1, 1, 2);
  grid->addWidget(choose, row++, 3);
  const std::pair<const char*, QWidget*> fields[] = {{"Private key filename:", privateName_},
                                                     {"Public key filename:", publicName_},
                                                     {"Password:", password_},
                                                     {"Bits:", bits_},
                                                     {"Key Type", type_}};
  for (const auto& [label, field] : fields) {
    grid->addWidget(new QLabel(tr(label), this), row, 0);
    grid->addWidget(field, row++, 1, 1, 2);
  }
  grid->addWidget(rfc4716_, row++, 1, 1, 3);
  grid->addWidget(create_, row, 2);
  grid->addWidget(cancel, row, 3);
  resize(520, sizeHint().height());

  connect(choose, &QPushButton::clicked, this, [this] {
    // Reads the fields first, or showing the model again after the choice would wipe whatever was
    // typed since the last read.
    Exchange(true);
    model_.ChooseFolder(prompter_);
    Exchange(false);
  });
  connect(create_, &QPushButton::clicked, this, [this] { OnCreate(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Exchange(false);
}

// Works in two halves: the checks and the job are done here, the result is handled in the second
// callback given to Start. When PrepareCreate gives no job, the dialog stays open with its values.
void CDlgGenCertsWidget::OnCreate() {
  Exchange(true);
  std::optional<CDlgGenCerts::Job> prepared = model_.PrepareCreate(prompter_);
  if (!prepared) return;
  // Shared ownership keeps the job alive for the background call after this method has returned.
  auto job = std::make_shared<const CDlgGenCerts::Job>(std::move(*prepared));
  // Blocks a second run while one is going.
  create_->setEnabled(false);
  creating_.Start(
      this, [job] { return CDlgGenCerts::CreateKeyPair(*job); },
      [this](int result) {
        // Enabled again before the result is looked at, so after a failure the user can change the
        // values and press "Create" once more.
        create_->setEnabled(true);
        if (CDlgGenCerts::FinishCreate(result, prompter_)) accept();
      });
}

// With save true the controls go into model_, otherwise model_ goes into the controls. The
// password has its own pair of calls because CSecureEdit hands out its text through GetRealText.
void CDlgGenCertsWidget::Exchange(bool save) {
  ::Exchange(folder_, model_.outputFolder, save);
  ::Exchange(privateName_, model_.privateName, save);
  ::Exchange(publicName_, model_.publicName, save);
  ::Exchange(rfc4716_, model_.rfc4716, save);
  if (save) {
    model_.password = password_->GetRealText();
    model_.bitsText = FromQ(bits_->currentText());
    model_.typeEntry = type_->currentIndex();
    return;
  }
  password_->SetRealText(model_.password);
  bits_->setCurrentIndex(bits_->findText(ToQ(model_.bitsText)));
  // Needed after the index: for a size that isn't in the list findText gives -1, which empties the
  // edit field, and this puts the text back.
  bits_->setEditText(ToQ(model_.bitsText));
  type_->setCurrentIndex(model_.typeEntry);
}

void RunGenerateKeyPair(QWidget* parent, DialogPrompter& prompter) {
  CDlgGenCertsWidget dialog(prompter, parent);
  (void)dialog.exec();
}

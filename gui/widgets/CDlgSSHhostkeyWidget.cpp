/*
 * Edits one domain's SSH settings through a model that belongs to the dialog. The constructor
 * builds the controls, loads the model from the record and shows it; after that Exchange carries
 * values between controls and model in either direction. Button actions other than OK and Cancel
 * run inside Handle, which saves the controls, calls the model and shows the result. Sub-dialogs
 * are handed to the model as callbacks. The record is stored when the dialog's own OK passes the
 * model's check.
 */
#include "gui/widgets/CDlgSSHhostkeyWidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/CDlgCertExportWidget.h"
#include "gui/widgets/CDlgCertSSHPropsWidget.h"
#include "gui/widgets/CDlgSSHAlgorithmsWidget.h"
#include "gui/widgets/CDlgSSHFIPSWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"
#include "records/CSDomain.h"

namespace {

struct ListButton {
  SshAlgorithmList list;
  int id;
  const char* label;
};

constexpr ListButton kListButtons[] = {
    {SshAlgorithmList::kKex, 1473, "DH/KEX algorithms"},
    {SshAlgorithmList::kHostKey, 1382, "Host key algorithms"},
    {SshAlgorithmList::kCipher, 1470, "Cipher algorithms"},
    {SshAlgorithmList::kMac, 1405, "MAC algorithms"},
};

struct SizeButton {
  CDlgSSHhostkey::KeySize which;
  int id;
};

}  // namespace

CDlgSSHhostkeyWidget::CDlgSSHhostkeyWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                           CSDomain& domain, QWidget* parent)
    : QDialog(parent), model_(store, prompter), domain_(domain) {
  setObjectName(QStringLiteral("CDlgSSHhostkey"));
  setWindowTitle(tr("SSH/SFTP Settings"));
  port_ = NewControl<QLineEdit>(this, 1467);
  rsa_ = NewControl<QCheckBox>(this, 1640, QStringLiteral("RSA"));
  dsa_ = NewControl<QCheckBox>(this, 1641, QStringLiteral("DSA"));
  ec_ = NewControl<QCheckBox>(this, 1643, QStringLiteral("EC"));
  zlib_ = NewControl<QCheckBox>(this, 1437, tr("Zlib compression enabled"));
  hideVersion_ = NewControl<QCheckBox>(this, 1493, tr("Hide Kest FTP SSH version info"));
  scp_ = NewControl<QCheckBox>(this, 1496, tr("Enable SCP transfers"));
  fips_ = NewControl<QCheckBox>(this, 1498, tr("Enable FIPS mode"));
  auto* fipsOptions = NewControl<QPushButton>(this, 3141, QStringLiteral("..."));
  sftpV4_ = NewControl<QCheckBox>(this, 3122, tr("Allow SFTP v4"));
  sftpV4_->setEnabled(false);
  sftpV4_->hide();
  encoding_ = NewControl<QComboBox>(this, 1572);
  encoding_->setEditable(true);
  // Typed text is not added to the entries, so an index found later in Exchange refers to a row
  // from EncodingEntries().
  encoding_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* entry : EncodingEntries()) encoding_->addItem(QString::fromLatin1(entry));
  fingerprint_ = NewControl<QLineEdit>(this, 1400);
  fingerprint_->setReadOnly(true);
  digest_ = NewControl<QComboBox>(this, 1665);
  // Filling an empty combo box selects index 0 and emits currentIndexChanged; the handler is
  // connected further down, so this does not reach the model before it is loaded.
  digest_->addItems({QStringLiteral("MD5"), QStringLiteral("SHA1"), QStringLiteral("SHA256")});
  keyFile_ = NewControl<QLineEdit>(this, 1409);
  keyFile_->setReadOnly(true);
  auto* exportButton = NewControl<QPushButton>(this, 1548, tr("export"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));

  auto* keys = new QGroupBox(tr("Server host key type"), this);
  auto* keyGrid = new QGridLayout(keys);
  const std::pair<QCheckBox*, SizeButton> sizes[] = {{rsa_, {CDlgSSHhostkey::KeySize::kRsa, 1648}},
                                                     {dsa_, {CDlgSSHhostkey::KeySize::kDsa, 1649}},
                                                     {ec_, {CDlgSSHhostkey::KeySize::kEc, 1656}}};
  int column = 0;
  for (const auto& [box, size] : sizes) {
    auto* button = NewControl<QPushButton>(keys, size.id, QStringLiteral("..."));
    button->setMaximumWidth(32);
    // Adding the box to this layout moves it from the dialog into the group box. Box and button
    // take two columns per key type: RSA 0 and 1, DSA 2 and 3, EC 4 and 5.
    keyGrid->addWidget(box, 0, column++);
    keyGrid->addWidget(button, 0, column++);
    const CDlgSSHhostkey::KeySize which = size.which;
    connect(button, &QPushButton::clicked, this, [this, which] {
      Handle([this, which] {
        model_.OnKeySize(which, [this](CDlgCertSSHProps& props) {
          CDlgCertSSHPropsWidget dialog(props, this);
          return dialog.exec() == QDialog::Accepted;
        });
      });
    });
  }

  auto* grid = new QGridLayout;
  int row = 0;
  grid->addWidget(new QLabel(tr("SSH Port"), this), row, 0);
  grid->addWidget(port_, row++, 1);
  grid->addWidget(keys, row++, 0, 1, 3);
  for (QCheckBox* box : {zlib_, hideVersion_, scp_}) grid->addWidget(box, row++, 0, 1, 3);
  grid->addWidget(fips_, row, 0, 1, 2);
  grid->addWidget(fipsOptions, row++, 2);
  grid->addWidget(NewControl<QLabel>(this, 1571, tr("Encoding")), row, 0);
  grid->addWidget(encoding_, row++, 1);
  for (const ListButton& entry : kListButtons) {
    auto* button = NewControl<QPushButton>(this, entry.id, tr("Edit"));
    grid->addWidget(new QLabel(tr(entry.label), this), row, 0);
    grid->addWidget(button, row++, 1, Qt::AlignLeft);
    const SshAlgorithmList list = entry.list;
    connect(button, &QPushButton::clicked, this, [this, list, &prompter] {
      Handle([this, list, &prompter] {
        model_.OnEditList(list, [this, &prompter](const SshAlgorithmKind& kind, std::string& code) {
          CDlgSSHAlgorithmsWidget dialog(kind, prompter, code, this);
          return dialog.exec() == QDialog::Accepted;
        });
      });
    });
  }
  grid->addWidget(new QLabel(tr("Fingerprint"), this), row, 0);
  grid->addWidget(fingerprint_, row, 1);
  grid->addWidget(digest_, row++, 2);
  grid->addWidget(new QLabel(tr("Cert"), this), row, 0);
  grid->addWidget(keyFile_, row, 1);
  grid->addWidget(exportButton, row++, 2);
  grid->addWidget(sftpV4_, row++, 0);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  resize(620, sizeHint().height());

  // clicked comes from the user and not from setChecked(), so showing the model's FIPS value at
  // the end of Handle does not call this again.
  connect(fips_, &QCheckBox::clicked, this, [this] { Handle([this] { model_.OnFipsClicked(); }); });
  connect(fipsOptions, &QPushButton::clicked, this, [this] {
    Handle([this] {
      model_.OnFipsOptions([this](CDlgSSHFIPS& options) {
        CDlgSSHFIPSWidget dialog(options, this);
        return dialog.exec() == QDialog::Accepted;
      });
    });
  });
  // The digest has no place in Exchange: its index goes straight to the model, and Handle then
  // shows model_.fingerprint.
  connect(digest_, &QComboBox::currentIndexChanged, this,
          [this](int index) { Handle([this, index] { model_.ShowFingerprint(index); }); });
  connect(exportButton, &QPushButton::clicked, this, [this, &prompter] {
    Handle([this, &prompter] {
      model_.OnExport([this, &prompter](CDlgCertExport& exporter) {
        CDlgCertExportWidget dialog(exporter, prompter, this);
        (void)dialog.exec();
      });
    });
  });
  // Handle is not used here: when OnOK() returns false, the dialog stays open with the typed
  // values and the record is not stored. StoreToRecord must come after the check and before
  // accept(), since EditSshSettings reports Accepted to its caller as settings taken over.
  connect(ok, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (!model_.OnOK()) return;
    model_.StoreToRecord(domain_);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Exchange(false) comes last, since it shows the members as the two calls before it leave them.
  model_.LoadFromRecord(domain_);
  model_.OnInitDialog();
  Exchange(false);
}

template <class Handler>
void CDlgSSHhostkeyWidget::Handle(Handler handler) {
  // Saving first matters: the closing Exchange(false) overwrites the controls, so text typed but
  // not yet saved would fall back to the old model values.
  Exchange(true);
  handler();
  Exchange(false);
}

void CDlgSSHhostkeyWidget::Exchange(bool save) {
  ::Exchange(port_, model_.portText, save);
  ::Exchange(rsa_, model_.rsaBox, save);
  ::Exchange(dsa_, model_.dsaBox, save);
  ::Exchange(ec_, model_.ecBox, save);
  ::Exchange(zlib_, model_.zlib, save);
  ::Exchange(hideVersion_, model_.hideVersion, save);
  ::Exchange(scp_, model_.scp, save);
  ::Exchange(fips_, model_.fips, save);
  // The box is shown from a copy and not read back, whatever `save` is, so the hidden control
  // cannot change model_.sftpV4.
  int sftpV4 = model_.sftpV4;
  ::Exchange(sftpV4_, sftpV4, false);
  if (save) {
    model_.encodingChoice.text = FromQ(encoding_->currentText());
    // MatchFixedString ignores case, so text that differs from an entry just in case gets that
    // entry's index; text that is not in the list gives -1.
    model_.encodingChoice.entry =
        encoding_->findText(encoding_->currentText(), Qt::MatchFixedString);
  } else {
    // The index goes first because setting it replaces the edit text, with -1 clearing it; the
    // reverse order would lose an encoding that is not in the list.
    encoding_->setCurrentIndex(model_.encodingChoice.entry);
    encoding_->setEditText(ToQ(model_.encodingChoice.text));
    fingerprint_->setText(ToQ(model_.fingerprint));
    keyFile_->setText(ToQ(model_.keyFileText));
  }
}

bool EditSshSettings(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter,
                     CSDomain& domain) {
  CDlgSSHhostkeyWidget dialog(store, prompter, domain, parent);
  return dialog.exec() == QDialog::Accepted;
}

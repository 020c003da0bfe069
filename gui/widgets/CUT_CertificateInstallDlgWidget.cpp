/*
 * Takes a certificate from a file or from entered text and asks the model to install it. Changes
 * of the source, the file name or the text are saved into the model at once, and UpdateControls
 * then enables the controls that fit its state. Exchange(false) goes the other way with signals
 * blocked.
 */
#include "gui/widgets/CUT_CertificateInstallDlgWidget.h"

#include <QGridLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

CUT_CertificateInstallDlgWidget::CUT_CertificateInstallDlgWidget(DialogPrompter& prompter,
                                                                 QWidget* parent)
    : QDialog(parent), model_(prompter) {
  setObjectName(QStringLiteral("CUT_CertificateInstallDlg"));
  setWindowTitle(tr("Install Certificate"));
  resize(480, 320);
  fromFile_ =
      NewControl<QRadioButton>(this, CUT_CertificateInstallDlg::kFromFile, tr("From &File:"));
  fromText_ =
      NewControl<QRadioButton>(this, CUT_CertificateInstallDlg::kFromText, tr("From &Text:"));
  file_ = NewControl<QLineEdit>(this, 1131);
  browse_ = NewControl<QPushButton>(this, 1132, tr("&Browse"));
  text_ = NewControl<QPlainTextEdit>(this, 1135);
  auto* grid = new QGridLayout(this);
  grid->addWidget(fromFile_, 0, 0, 1, 2);
  grid->addWidget(file_, 1, 0);
  grid->addWidget(browse_, 1, 1);
  grid->addWidget(fromText_, 2, 0, 1, 2);
  grid->addWidget(text_, 3, 0, 1, 2);
  // OkCancelRow sets install_, so it has to run before the click handler is connected and before
  // the first UpdateControls.
  grid->addLayout(OkCancelRow(this, install_, tr("Install")), 4, 0, 1, 2);

  for (QRadioButton* radio : {fromFile_, fromText_}) {
    // Switching the source toggles both radios, so this runs twice per switch.
    connect(radio, &QRadioButton::toggled, this, [this] {
      Exchange(true);
      UpdateControls();
    });
  }
  connect(file_, &QLineEdit::textChanged, this, [this] {
    Exchange(true);
    UpdateControls();
  });
  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    Exchange(true);
    UpdateControls();
  });
  connect(browse_, &QPushButton::clicked, this, [this] {
    // Typed values are saved first because the reload after browsing overwrites the controls.
    Exchange(true);
    model_.OnBrowse();
    Exchange(false);
  });
  connect(install_, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (model_.OnInstall()) accept();
  });
  Exchange(false);
}

void CUT_CertificateInstallDlgWidget::Exchange(bool save) {
  if (save) {
    model_.OnSourceChanged(fromText_->isChecked() ? CUT_CertificateInstallDlg::kFromText
                                                  : CUT_CertificateInstallDlg::kFromFile);
    model_.file = FromQ(file_->text());
    model_.text = FromQ(text_->toPlainText());
    return;
  }
  // Unblocked, checking a radio would run Exchange(true) and store the old control texts over the
  // model's values before they are shown.
  const QSignalBlocker blockFrom(fromFile_);
  const QSignalBlocker blockTo(fromText_);
  const QSignalBlocker blockFile(file_);
  const QSignalBlocker blockText(text_);
  (model_.FileSource() ? fromFile_ : fromText_)->setChecked(true);
  file_->setText(ToQ(model_.file));
  text_->setPlainText(ToQ(model_.text));
  // With the signals blocked no handler does this, so it is called directly.
  UpdateControls();
}

void CUT_CertificateInstallDlgWidget::UpdateControls() {
  file_->setEnabled(model_.FileSource());
  browse_->setEnabled(model_.FileSource());
  text_->setEnabled(!model_.FileSource());
  install_->setEnabled(model_.CanInstall());
}

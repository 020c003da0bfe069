/*
 * Builds the about box from the lines of its model and runs it modally. The constructor copies the
 * model's lines into the controls once, and nothing flows back from them. Only the copy button
 * goes to the model again, at each click.
 */
#include "gui/widgets/CAboutDlgWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/widgets/CCHyperLink.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CAboutDlgWidget::CAboutDlgWidget(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setWindowTitle(tr("About..."));
  // Has to run before the controls are made, since they take the model's lines here and are not
  // refreshed later.
  model_.OnInitDialog();
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  auto* product = NewControl<QLabel>(this, 1040, ToQ(model_.productLine));
  auto* copyright = new QLabel(ToQ(model_.copyrightLine), this);
  auto* version = NewControl<QLineEdit>(this, 1329, ToQ(model_.versionLine));
  auto* second = NewControl<QLineEdit>(this, 1331, ToQ(model_.secondLine));
  // Read-only instead of disabled, so that the user can still select and copy part of the text.
  version->setReadOnly(true);
  second->setReadOnly(true);
  link_ = NewControl<CCHyperLink>(this, 1332);
  link_->SetLinkColors();
  link_->SetUrl(ToQ(model_.webAddress));
  auto* copy = NewControl<QPushButton>(this, 3002, tr("Copy"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(product, 1);
  auto* web = new QHBoxLayout;
  web->addWidget(new QLabel(tr("Website: "), this));
  web->addWidget(link_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(copyright);
  layout->addWidget(version);
  layout->addWidget(second);
  layout->addLayout(web);
  layout->addLayout(buttons);

  connect(copy, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(ToQ(model_.CopyText())); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void RunAbout(QWidget* parent) {
  // exec() returns only when the box is closed, so the dialog can live on the stack. Its result is
  // dropped because OK has nothing to save.
  CAboutDlgWidget dialog(parent);
  (void)dialog.exec();
}

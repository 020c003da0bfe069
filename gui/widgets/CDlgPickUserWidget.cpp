#include "gui/widgets/CDlgPickUserWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CDlgPickUserWidget::CDlgPickUserWidget(CRegFuncSrvr& store, uint32_t domainId, QWidget* parent)
    : QDialog(parent), model_(store, domainId) {
  setObjectName(QStringLiteral("CDlgPickUser"));
  setWindowTitle(tr("Select user..."));
  list_ = NewControl<QListWidget>(this, 1335);
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] {
    model_.OnOK(list_->currentRow());
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  for (const ListRow& row : model_.Rows()) list_->addItem(ToQ(row.texts[0]));
}

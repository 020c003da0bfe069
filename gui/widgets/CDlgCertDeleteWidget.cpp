/*
 * Lists certificates and lets the user delete one or select one. The list's current row and the
 * model's selected row are kept in step: a move by the user goes to the model, and Refresh() sets
 * the row from the model after a rebuild.
 */
#include "gui/widgets/CDlgCertDeleteWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

CDlgCertDeleteWidget::CDlgCertDeleteWidget(DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), model_(prompter) {
  setObjectName(QStringLiteral("CDlgCertDelete"));
  setWindowTitle(tr("Self signed certificates"));
  resize(360, 280);
  list_ = NewControl<QListWidget>(this, 1397);
  auto* select = NewControl<QPushButton>(this, 1399, tr("Select"));
  auto* remove = NewControl<QPushButton>(this, 1398, tr("Delete"));
  auto* actions = new QHBoxLayout;
  actions->addWidget(select);
  actions->addWidget(remove);
  actions->addStretch();
  QPushButton* ok = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(actions);
  // Sets `ok`, so it has to come before the connect that uses it.
  layout->addLayout(OkCancelRow(this, ok, tr("OK")));
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { model_.Select(row); });
  connect(remove, &QPushButton::clicked, this, [this] {
    model_.OnDelete();
    Refresh();
  });
  connect(select, &QPushButton::clicked, this, [this] {
    if (model_.OnSelect()) accept();
  });
  // OK and Select both end in accept(), but only Select calls OnSelect().
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ready_ = model_.OnInitDialog();
  Refresh();
}

void CDlgCertDeleteWidget::Refresh() {
  // Rebuilding the list changes its current row. Unblocked, those passing rows would reach
  // Select() and replace the selection that is read back below.
  const QSignalBlocker blocker(list_);
  list_->clear();
  for (const CDlgCertDelete::Row& row : model_.Rows()) {
    auto* item = new QListWidgetItem(ToQ(row.name), list_);
    item->setToolTip(ToQ(row.thumbprint));
  }
  list_->setCurrentRow(model_.Selected());
}

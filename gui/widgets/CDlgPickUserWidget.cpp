/*
 * Lists the model's rows for one domain and, on OK, tells the model which row was chosen.
 */
#include "gui/widgets/CDlgPickUserWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

CDlgPickUserWidget::CDlgPickUserWidget(CRegFuncSrvr& store, uint32_t domainId, QWidget* parent)
    : QDialog(parent), model_(store, domainId) {
  setObjectName(QStringLiteral("CDlgPickUser"));
  setWindowTitle(tr("Select user..."));
  list_ = NewControl<QListWidget>(this, 1335);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(OkCancelRow(this, [this] {
    // currentRow is -1 when no item is current, and that value is passed on unchanged.
    model_.OnOK(list_->currentRow());
    accept();
  }));
  model_.OnInitDialog();
  // Items keep the order of Rows, so a list row is also an index into it.
  for (const ListRow& row : model_.Rows()) list_->addItem(ToQ(row.texts[0]));
}

/*
 * Shows the model's ciphers in a list box; nothing is read back from the list, so OK only closes
 * the dialog.
 */
#include "gui/widgets/CDlgCiphersWidget.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

CDlgCiphersWidget::CDlgCiphersWidget(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CDlgCiphers"));
  setWindowTitle(tr("Dialog"));
  auto* list = NewControl<QListWidget>(this, 1140);
  for (const std::string& cipher : model_.Ciphers()) list->addItem(ToQ(cipher));
  // OkCancelRow hands the OK button back through this pointer, so the connect has to follow it.
  QPushButton* ok = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
  layout->addLayout(OkCancelRow(this, ok, tr("OK")));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

#include "gui/widgets/DialogButtons.h"

#include <QPushButton>

#include "gui/widgets/Controls.h"

QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk,
                         std::initializer_list<QWidget*> leading) {
  auto* ok = NewControl<QPushButton>(dialog, 1, QDialog::tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(dialog, 2, QDialog::tr("Cancel"));
  QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  for (QWidget* widget : leading) row->addWidget(widget);
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

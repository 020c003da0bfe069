/*
 * Builds the button row that ends a dialog; the overload with `onOk` extends the plain one. The
 * returned row belongs to no layout yet, so the caller must add it to one.
 */
#include "gui/widgets/DialogButtons.h"

#include <QPushButton>

#include "gui/widgets/Controls.h"

QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok, const QString& okText) {
  ok = NewControl<QPushButton>(dialog, 1, okText);
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(dialog, 2, QDialog::tr("Cancel"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk,
                         std::initializer_list<QWidget*> leading) {
  QPushButton* ok = nullptr;
  QHBoxLayout* row = OkCancelRow(dialog, ok, QDialog::tr("OK"));
  QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
  int index = 0;
  // Inserting from index 0 puts the widgets before the stretch: {a, b} gives a, b, stretch, OK,
  // Cancel.
  for (QWidget* widget : leading) row->insertWidget(index++, widget);
  return row;
}

#include "gui/widgets/CertWidgetParts.h"

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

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

QComboBox* NewChoiceBox(QWidget* parent, int id, const std::vector<std::string>& choices) {
  auto* box = NewControl<QComboBox>(parent, id);
  box->setEditable(true);
  for (const std::string& choice : choices) box->addItem(ToQ(choice));
  return box;
}

void Exchange(QComboBox* box, std::string& text, bool save) {
  if (save) {
    text = FromQ(box->currentText());
  } else {
    box->setCurrentText(ToQ(text));
  }
}

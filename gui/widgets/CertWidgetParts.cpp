/*
 * Supplies an editable combo box and its text exchange; since the current text is used rather than
 * an index, values outside the offered choices work too.
 */
#include "gui/widgets/CertWidgetParts.h"

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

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

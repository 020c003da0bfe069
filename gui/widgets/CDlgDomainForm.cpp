/*
 * Provides the shared frame in which a domain dialog ties its controls to model values. Each bound
 * control adds a function that copies its value one way or the other, and Exchange runs them all.
 * A derived constructor adds its rows and bindings first and calls Finish last, because Finish
 * fills the controls through the bindings known by then.
 */
#include "gui/widgets/CDlgDomainForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/model/DialogPrompter.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgDomainForm::CDlgDomainForm(const QString& className, const QString& title,
                               DialogPrompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter), grid_(new QGridLayout) {
  setObjectName(className);
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid_);
}

// The binding keeps a reference to the text, so the string must outlive the dialog and must not
// move.
QLineEdit* CDlgDomainForm::BindEdit(int id, std::string& text, bool number, bool negative) {
  auto* edit = NewControl<QLineEdit>(this, id);
  if (number) MakeNumberBox(edit, negative);
  AddBinding([edit, &text](bool save) { ::Exchange(edit, text, save); });
  return edit;
}

QCheckBox* CDlgDomainForm::BindCheck(int id, const QString& label, int& value) {
  auto* box = NewControl<QCheckBox>(this, id, label);
  AddBinding([box, &value](bool save) { ::Exchange(box, value, save); });
  return box;
}

QLineEdit* CDlgDomainForm::AddEdit(int id, const QString& label, std::string& text, bool number,
                                   bool negative) {
  QLineEdit* edit = BindEdit(id, text, number, negative);
  AddRow(edit, label);
  return edit;
}

QCheckBox* CDlgDomainForm::AddCheck(int id, const QString& label, int& value) {
  QCheckBox* box = BindCheck(id, label, value);
  AddRow(box);
  return box;
}

void CDlgDomainForm::AddRow(QWidget* widget, const QString& label) {
  // An empty QGridLayout already counts one row, so the first widget lands in row 1 and row 0
  // stays empty.
  const int row = grid_->rowCount();
  if (label.isEmpty()) {
    grid_->addWidget(widget, row, 0, 1, 2);
    return;
  }
  grid_->addWidget(new QLabel(label, this), row, 0);
  grid_->addWidget(widget, row, 1);
}

void CDlgDomainForm::AddBinding(std::function<void(bool)> binding) {
  bindings_.push_back(std::move(binding));
}

// The cast relies on the QVBoxLayout set by the constructor. OK saves the controls before asking
// onOK, so a check sees the current input; when it returns false the dialog stays open.
void CDlgDomainForm::Finish(std::function<bool()> onOK) {
  static_cast<QVBoxLayout*>(layout())->addLayout(OkCancelRow(this, [this, onOK = std::move(onOK)] {
    Exchange(true);
    if (onOK()) accept();
  }));
  Exchange(false);
}

bool CDlgDomainForm::Passes(const std::string& error) {
  if (error.empty()) return true;
  prompter_.Message(error);
  return false;
}

// Bindings run in the order they were added, so if two of them save to the same value the later
// one wins.
void CDlgDomainForm::Exchange(bool save) {
  for (const auto& binding : bindings_) binding(save);
}

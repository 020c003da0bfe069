/*
 * Edits a list of algorithms of one kind, with a second dialog for adding entries. The model holds
 * the rows and is given the caller's code string; the list box shows the rows and reports its
 * selection back. Add, Delete and Clear act on the model, and Refresh rebuilds the list box from
 * it. Ids and texts come from the kind, so one class serves several lists.
 */
#include "gui/widgets/CDlgSSHAlgorithmsWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/CDlgSSHAlgorithmSelectWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"

// The picker function keeps a reference to kind, so kind must outlive the dialog.
CDlgSSHAlgorithmsWidget::CDlgSSHAlgorithmsWidget(const SshAlgorithmKind& kind,
                                                 DialogPrompter& prompter, std::string& code,
                                                 QWidget* parent)
    : QDialog(parent), model_(kind, prompter, code, [this, &kind](std::vector<int>& rows) {
        // Runs when the model asks for rows to add. A cancelled picker returns false and leaves
        // rows untouched.
        CDlgSSHAlgorithmSelectWidget picker(kind, this);
        if (picker.exec() != QDialog::Accepted) return false;
        rows = picker.Model().chosen;
        return true;
      }) {
  setObjectName(QString::fromLatin1(kind.listClass));
  setWindowTitle(tr(kind.listCaption));
  list_ = NewControl<QListWidget>(this, kind.listBox);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* add = NewControl<QPushButton>(this, kind.addButton, tr("&Add"));
  auto* remove = NewControl<QPushButton>(this, kind.deleteButton, tr("&Delete"));
  auto* clear = NewControl<QPushButton>(this, kind.clearButton, tr("&Clear"));
  auto* note = new QLabel(tr(kind.note), this);
  note->setWordWrap(true);
  auto* side = new QVBoxLayout;
  for (QPushButton* button : {add, remove, clear}) side->addWidget(button);
  side->addWidget(note);
  side->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(list_);
  top->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(OkCancelRow(this, [this] {
    model_.OnOK();
    accept();
  }));

  ConnectOperations(this, model_,
                    {{add, &CDlgSSHAlgorithms::OnAdd},
                     {remove, &CDlgSSHAlgorithms::OnDelete},
                     {clear, &CDlgSSHAlgorithms::OnClear}},
                    [this] { Refresh(); });
  // The model is kept up to date with the selection because its operations take no row arguments.
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { model_.Select(SelectedRows(list_)); });
  model_.OnInitDialog();
  Refresh();
}

void CDlgSSHAlgorithmsWidget::Refresh() {
  // Signals are held back during the rebuild so that clearing the list does not reach the
  // selection handler. As that handler does not run, the model's selection is emptied explicitly
  // at the end; old row numbers could otherwise point at different entries.
  const QSignalBlocker blocker(list_);
  list_->clear();
  for (const int row : model_.Rows()) list_->addItem(QString::fromLatin1(model_.DisplayName(row)));
  model_.Select({});
}

#include "gui/widgets/CDlgSSHAlgorithmsWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/CDlgSSHAlgorithmSelectWidget.h"
#include "gui/widgets/Controls.h"

CDlgSSHAlgorithmsWidget::CDlgSSHAlgorithmsWidget(const SshAlgorithmKind& kind,
                                                 DialogPrompter& prompter, std::string& code,
                                                 QWidget* parent)
    : QDialog(parent), model_(kind, prompter, code, [this, &kind](std::vector<int>& rows) {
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
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* side = new QVBoxLayout;
  for (QPushButton* button : {add, remove, clear}) side->addWidget(button);
  side->addWidget(note);
  side->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(list_);
  top->addLayout(side);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);

  const std::pair<QPushButton*, void (CDlgSSHAlgorithms::*)()> operations[] = {
      {add, &CDlgSSHAlgorithms::OnAdd},
      {remove, &CDlgSSHAlgorithms::OnDelete},
      {clear, &CDlgSSHAlgorithms::OnClear}};
  for (const auto& [button, operation] : operations) {
    connect(button, &QPushButton::clicked, this, [this, operation] {
      (model_.*operation)();
      Refresh();
    });
  }
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    std::vector<int> entries;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
      entries.push_back(index.row());
    model_.Select(std::move(entries));
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    model_.OnOK();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Refresh();
}

void CDlgSSHAlgorithmsWidget::Refresh() {
  const QSignalBlocker blocker(list_);
  list_->clear();
  for (const int row : model_.Rows()) list_->addItem(QString::fromLatin1(model_.DisplayName(row)));
  model_.Select({});
}

#include "gui/widgets/CDlgBanListWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CDlgBanListWidget::CDlgBanListWidget(int listType, CserverApp& app, BridgeViews& bridge,
                                     DialogPrompter& prompter, CDlgBanList::Clock clock,
                                     std::chrono::milliseconds tick, QWidget* parent)
    : QDialog(parent), model_(listType, app, bridge, prompter, std::move(clock)) {
  setObjectName(QStringLiteral("CDlgBanList"));
  setWindowTitle(tr("Banned IPs"));
  resize(420, 300);
  list_ = NewControl<QTreeWidget>(this, 1408);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("IP/Address"), tr("ban count"), tr("expires")});
  for (int column = 0; column < 3; ++column) list_->setColumnWidth(column, 120);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  remove_ = NewControl<QPushButton>(this, 1426, tr("Remove"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(remove_);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  timer_.setInterval(static_cast<int>(tick.count()));
  connect(&timer_, &QTimer::timeout, this, [this] {
    const size_t before = model_.Rows().size();
    if (model_.Poll() && model_.Rows().size() == before) return;
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
      rows.push_back(list_->indexOfTopLevelItem(item));
    model_.SetSelection(rows);
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    model_.OnRemove();
    Refresh();
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &QDialog::finished, this, [this] {
    model_.CancelWait();
    timer_.stop();
  });
  Refresh();
}

void CDlgBanListWidget::Start() {
  model_.OnInitDialog();
  Refresh();
}

void CDlgBanListWidget::Refresh() {
  {
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const BanRow& row : model_.Rows()) {
      QStringList texts;
      for (const std::string& text : CDlgBanList::RowTexts(row)) texts << ToQ(text);
      list_->addTopLevelItem(new QTreeWidgetItem(texts));
    }
  }
  remove_->setEnabled(!model_.Waiting());
  Follow();
}

void CDlgBanListWidget::Follow() {
  if (!model_.Waiting()) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    timer_.start();
  }
}

void RunBanList(int listType, CserverApp& app, BridgeViews& bridge, DialogPrompter& prompter,
                QWidget* parent) {
  CDlgBanListWidget dialog(listType, app, bridge, prompter, {}, CDlgBanListWidget::kTick, parent);
  dialog.Start();
  dialog.exec();
}

/*
 * Lists banned addresses and removes the selected ones, with a timer for answers that take time.
 * Start(), Remove and the timer drive the model; Refresh() then redraws the rows, and Follow()
 * keeps the timer running only while the model waits. Construction alone does not ask for the
 * list, so Start() has to follow it.
 */
#include "gui/widgets/CDlgBanListWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"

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
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(OkCancelRow(this, [this] { accept(); }, {remove_}));

  timer_.setInterval(static_cast<int>(tick.count()));
  connect(&timer_, &QTimer::timeout, this, [this] {
    const size_t before = model_.Rows().size();
    // While Poll() returns true and the row count stays the same, the list is not rebuilt under
    // the user at every tick. A false return leads to Refresh(), through which Follow() can stop
    // the timer.
    if (model_.Poll() && model_.Rows().size() == before) return;
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this,
          [this] { model_.SetSelection(SelectedRows(list_)); });
  connect(remove_, &QPushButton::clicked, this, [this] {
    model_.OnRemove();
    Refresh();
  });
  // finished() is emitted for OK and Cancel alike, so either one ends the wait.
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
  std::vector<ListRow> rows;
  for (const BanRow& row : model_.Rows()) rows.push_back({0, CDlgBanList::RowTexts(row), {}});
  FillRowList(list_, rows, {});
  // Off during a wait, so the user cannot ask for another removal before the current request is
  // done.
  remove_->setEnabled(!model_.Waiting());
  Follow();
}

void CDlgBanListWidget::Follow() {
  if (!model_.Waiting()) {
    // A running timer is left alone, as start() would begin its interval again.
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

/*
 * Lets the user pick one notification and returns its id and name to the caller. The list's
 * selection is passed to the model as it changes, and choosing makes the model fix the chosen id
 * before the dialog closes. Setup goes through the model to the full notification list, after
 * which the rows are read again.
 */
#include "gui/widgets/CDlgNotifySelectWidget.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/model/NotificationName.h"
#include "gui/widgets/CDlgNotificationsWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"

// The function given to the model runs later, from OnSetup. It holds store and prompter by
// reference, so both must outlive the dialog.
CDlgNotifySelectWidget::CDlgNotifySelectWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                               QWidget* parent)
    : QDialog(parent),
      model_(store, [this, &store, &prompter] { RunCDlgNotifications(this, store, prompter); }) {
  setObjectName(QStringLiteral("CDlgNotifySelect"));
  setWindowTitle(tr("Notifications"));
  resize(640, 320);
  list_ = NewNotificationList(this, 1612);
  auto* setup = NewControl<QPushButton>(this, 4, tr("Setup"));
  QPushButton* select = nullptr;
  auto* buttons = OkCancelRow(this, select, tr("Select"));
  buttons->insertWidget(0, setup);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const std::vector<int> rows = SelectedRows(list_);
    model_.Select(rows.empty() ? -1 : rows.front());
  });
  // Select and a double click share this path. OnSelect must come before accept, since the caller
  // reads chosenId once exec returns.
  const auto choose = [this] {
    model_.OnSelect();
    accept();
  };
  connect(select, &QPushButton::clicked, this, choose);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, choose);
  connect(setup, &QPushButton::clicked, this, [this] {
    model_.OnSetup();
    Refresh();
  });
  model_.OnInitDialog();
  Refresh();
}

void CDlgNotifySelectWidget::Refresh() {
  FillRowList(list_, model_.Rows(), SelectedRows(model_.Selected()));
}

bool RunCDlgNotifySelect(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter,
                         int32_t& id, std::string& name) {
  CDlgNotifySelectWidget dialog(store, prompter, parent);
  // On Cancel both id and name keep the caller's values.
  if (dialog.exec() != QDialog::Accepted) return false;
  id = dialog.Model().chosenId;
  name = NotificationName(store, id);
  return true;
}

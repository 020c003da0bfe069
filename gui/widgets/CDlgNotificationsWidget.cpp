#include "gui/widgets/CDlgNotificationsWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/CSNotification.h"
#include "gui/widgets/CDlgNotifyWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/RowList.h"

CDlgNotificationsWidget::CDlgNotificationsWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                                 QWidget* parent)
    : QDialog(parent), model_(store, prompter, [this, &prompter](CSNotification& record) {
        CDlgNotify notify;
        notify.Load(record);
        CDlgNotifyWidget dialog(notify, prompter, this);
        if (dialog.exec() != QDialog::Accepted) return false;
        notify.Save(record);
        return true;
      }) {
  setObjectName(QStringLiteral("CDlgNotifications"));
  setWindowTitle(tr("Notifications"));
  resize(640, 320);
  list_ = NewNotificationList(this, 1599);
  auto* add = NewControl<QPushButton>(this, 1596, tr("&New"));
  changes_ = {NewControl<QPushButton>(this, 1598, tr("&Edit")),
              NewControl<QPushButton>(this, 1600, tr("D&uplicate")),
              NewControl<QPushButton>(this, 1597, tr("&Delete"))};
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  for (QPushButton* button : changes_) buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  const std::pair<QPushButton*, void (CDlgNotifications::*)()> operations[] = {
      {add, &CDlgNotifications::OnNew},
      {changes_[0], &CDlgNotifications::OnEdit},
      {changes_[1], &CDlgNotifications::OnDuplicate},
      {changes_[2], &CDlgNotifications::OnDelete}};
  for (const auto& [button, operation] : operations) {
    connect(button, &QPushButton::clicked, this, [this, operation] {
      (model_.*operation)();
      Refresh();
    });
  }
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    model_.OnEdit();
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const std::vector<int> rows = SelectedRows(list_);
    model_.Select(rows.empty() ? -1 : rows.front());
    for (QPushButton* button : changes_) button->setEnabled(model_.Selected() >= 0);
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Refresh();
}

void CDlgNotificationsWidget::Refresh() {
  FillRowList(list_, model_.Rows(), SelectedRows(model_.Selected()));
  for (QPushButton* button : changes_) button->setEnabled(model_.Selected() >= 0);
}

void RunCDlgNotifications(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter) {
  CDlgNotificationsWidget dialog(store, prompter, parent);
  (void)dialog.exec();
}

QTreeWidget* NewNotificationList(QWidget* parent, int id) {
  auto* list = NewControl<QTreeWidget>(parent, id);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(
      {QObject::tr("Name"), QObject::tr("Server"), QObject::tr("Email"), QObject::tr("Subject")});
  const int widths[] = {120, 120, 150, 150};
  for (int column = 0; column < 4; ++column) list->setColumnWidth(column, widths[column]);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  return list;
}

/*
 * Lists the stored notifications and lets the user create, edit, duplicate or delete them. The
 * model carries out each operation, and when it needs a record edited it calls the function given
 * to its constructor, which runs a nested editor dialog. Refresh then rebuilds the rows and the
 * button states from the model, so the model's selection is the one that counts. The list factory
 * at the end also serves the notification picker.
 */
#include "gui/widgets/CDlgNotificationsWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/CDlgNotifyWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/RowList.h"
#include "records/CSNotification.h"

CDlgNotificationsWidget::CDlgNotificationsWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                                 QWidget* parent)
    : QDialog(parent), model_(store, prompter, [this, &prompter](CSNotification& record) {
        // The editor works on its own CDlgNotify. The record is written through Save only after
        // the dialog was accepted; otherwise false goes back to the model.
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
  auto* buttons =
      OkCancelRow(this, [this] { accept(); }, {add, changes_[0], changes_[1], changes_[2]});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  ConnectOperations(this, model_,
                    {{add, &CDlgNotifications::OnNew},
                     {changes_[0], &CDlgNotifications::OnEdit},
                     {changes_[1], &CDlgNotifications::OnDuplicate},
                     {changes_[2], &CDlgNotifications::OnDelete}},
                    [this] { Refresh(); });
  ConnectDoubleClick(list_, this, [this] {
    model_.OnEdit();
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // The first selected row becomes the model's selection, or -1 when nothing is selected. Row 0
    // is valid, hence the test for >= 0.
    const std::vector<int> rows = SelectedRows(list_);
    model_.Select(rows.empty() ? -1 : rows.front());
    for (QPushButton* button : changes_) button->setEnabled(model_.Selected() >= 0);
  });
  // The model is initialised first because Refresh reads its rows and selection.
  model_.OnInitDialog();
  Refresh();
}

void CDlgNotificationsWidget::Refresh() {
  // The buttons are set here as well as in the selection handler, so they are right even when
  // refilling the list reports no selection change.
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

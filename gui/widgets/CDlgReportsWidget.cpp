/*
 * Collects the domains, fields and date format for a user report and has the model produce it. The
 * selections are not tracked while the user changes them; they are read when Run is pressed. Run
 * leaves the dialog open, so further reports can be made with other choices. The function that
 * opens a finished report is passed in, which keeps the model free of desktop calls.
 */
#include "gui/widgets/CDlgReportsWidget.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/RowList.h"

namespace {

// Builds a flat list for choosing whole rows, several at a time with Ctrl or Shift. All columns
// get the same width.
QTreeWidget* NewSelectionList(QWidget* parent, int id, const QStringList& columns, int width) {
  auto* list = NewControl<QTreeWidget>(parent, id);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(columns);
  for (int column = 0; column < columns.size(); ++column) list->setColumnWidth(column, width);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  return list;
}

}  // namespace

CDlgReportsWidget::CDlgReportsWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                     CDlgReports::FileOpener opener, QWidget* parent)
    : QDialog(parent), model_(store, prompter, std::move(opener)) {
  setObjectName(QStringLiteral("CDlgReports"));
  setWindowTitle(tr("Reporting"));
  resize(520, 420);
  domains_ = NewSelectionList(
      this, 3107, {tr("Domain Name"), tr("Address"), tr("Create Date"), tr("Status")}, 120);
  fields_ = NewSelectionList(this, 3103, {tr("Field"), tr("Tag")}, 600);
  systemDate_ = NewControl<QCheckBox>(this, 3106, tr("Use system date format"));
  auto* run = NewControl<QPushButton>(this, 3104, tr("Run"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(tr("Select domain"), this), 0, 0, 1, 3);
  grid->addWidget(domains_, 1, 0, 1, 3);
  grid->addWidget(new QLabel(tr(" User information requested"), this), 2, 0, 1, 3);
  grid->addWidget(fields_, 3, 0, 1, 3);
  grid->addWidget(systemDate_, 4, 0);
  grid->addWidget(run, 5, 0);
  grid->addWidget(ok, 5, 1);
  grid->addWidget(cancel, 5, 2);

  // The three inputs must reach the model before OnRun, which takes no arguments and works from
  // what the model holds.
  connect(run, &QPushButton::clicked, this, [this] {
    model_.SelectDomains(SelectedRows(domains_));
    model_.SelectFields(SelectedRows(fields_));
    Exchange(systemDate_, model_.useSystemDate, true);
    model_.OnRun();
  });
  // OK and Cancel just close the dialog with different results. Neither runs a report nor copies
  // the controls to the model.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  FillRowList(domains_, model_.DomainRows(), {});
  // The fields are added in the order of kFields, so a selected row number is also the index of
  // its field.
  for (const CDlgReports::Field& field : CDlgReports::kFields)
    fields_->addTopLevelItem(new QTreeWidgetItem({ToQ(field.name), ToQ(field.tag)}));
  Exchange(systemDate_, model_.useSystemDate, false);
}

// fromLocalFile turns the path into a file URL, so a character such as '#' in a file name stays
// part of the name.
CDlgReports::FileOpener CDlgReportsWidget::DesktopOpener() {
  return [](const std::string& path) {
    (void)QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(path)));
  };
}

// The exec result is ignored because the reports are made while the dialog is open.
void RunCDlgReports(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter) {
  CDlgReportsWidget dialog(store, prompter, CDlgReportsWidget::DesktopOpener(), parent);
  (void)dialog.exec();
}

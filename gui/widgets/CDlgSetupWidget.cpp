/*
 * Shows the domains and the users of the selected domain, with the model keeping rows, selections
 * and sort order. A domain or user button runs a model operation through Run, and Refresh then
 * redraws from the model: domain list, user list, labels and button states, in that order. A
 * selection change goes the other way, from list to model, and redraws just what comes after that
 * list. Domains and users are edited in dialogs that the model opens through callbacks set early
 * in the constructor.
 */
#include "gui/widgets/CDlgSetupWidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/service/CserverApp.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "gui/widgets/CertificateDialogs.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/RowList.h"
#include "net/CertificateFolders.h"

namespace {

constexpr int kColumnWidth = 120;

QTreeWidget* NewList(QWidget* parent, int id, const QStringList& columns, bool multiple) {
  auto* list = NewControl<QTreeWidget>(parent, id);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(columns);
  // Extended selection lets one operation act on several users; the domain list takes a single
  // row.
  list->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection
                                  : QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Header clicks must be switched on by hand, as the view's own sorting is left off: the model
  // sorts, so row numbers mean the same in list and model.
  list->header()->setSectionsClickable(true);
  for (int column = 0; column < columns.size(); ++column)
    list->setColumnWidth(column, kColumnWidth);
  return list;
}

QHBoxLayout* ButtonRow(const std::vector<QPushButton*>& buttons) {
  auto* row = new QHBoxLayout;
  for (QPushButton* button : buttons) row->addWidget(button);
  row->addStretch();
  return row;
}

}  // namespace

CDlgSetupWidget::CDlgSetupWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                 std::function<void()> backupConfig, QWidget* parent)
    : QDialog(parent),
      model_(store, prompter, std::move(backupConfig)),
      certFolder_(CserverApp::DefaultCertFolder()) {
  setObjectName(QStringLiteral("CDlgSetup"));
  setWindowTitle(tr("Setup"));
  resize(560, 600);
  // The editors are set before the first Refresh(), because ShowControls() enables the domain New
  // and Edit buttons by HasDomainEditor().
  model_.SetUserEditor([this, &store, &prompter](CSUser& user, bool isNew) {
    CUserPropsWidget dialog(store, prompter, user, isNew, this);
    return dialog.exec() == QDialog::Accepted;
  });
  // certFolder_ and domainSetup_ are read at each call, so values set after construction reach the
  // next domain dialog.
  model_.SetDomainEditor([this, &store, &prompter](CSDomain& domain) {
    return CDlgDomainWidget::Edit(store, prompter, certFolder_, domain, domainSetup_, this);
  });

  domains_ = NewList(this, 1204,
                     {tr("Domain Name"), tr("Address"), tr("Create Date"), tr("Status")}, false);
  domainNew_ = NewControl<QPushButton>(this, 1277, tr("New"));
  domainEdit_ = NewControl<QPushButton>(this, 1208, tr("Edit"));
  auto* domainDelete = NewControl<QPushButton>(this, 1202, tr("Delete"));
  auto* domainCopy = NewControl<QPushButton>(this, 1203, tr("Copy"));
  users_ = NewList(this, 1205, {tr("User Name"), tr("Create Date"), tr("Status"), tr("Last Login")},
                   true);
  userNew_ = NewControl<QPushButton>(this, 1210, tr("&New"));
  userEdit_ = NewControl<QPushButton>(this, 1214, tr("&Edit"));
  userDelete_ = NewControl<QPushButton>(this, 1212, tr("&Delete"));
  userCopy_ = NewControl<QPushButton>(this, 1217, tr("&Copy"));
  usersLabel_ = NewControl<QLabel>(this, 1545);
  totalLabel_ = NewControl<QLabel>(this, 1546);
  auto* certWizard = NewControl<QPushButton>(this, 1287, tr("Cert Wizard"));
  auto* certInstall = NewControl<QPushButton>(this, 1288, tr("Cert Install"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);

  auto* domainBox = new QGroupBox(tr("Domains"), this);
  auto* domainLayout = new QVBoxLayout(domainBox);
  domainLayout->addWidget(domains_);
  domainLayout->addLayout(ButtonRow({domainNew_, domainEdit_, domainDelete, domainCopy}));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(domainBox);
  layout->addWidget(usersLabel_);
  layout->addWidget(users_);
  layout->addLayout(ButtonRow({userNew_, userEdit_, userDelete_, userCopy_}));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(totalLabel_);
  bottom->addStretch();
  bottom->addWidget(certWizard);
  bottom->addWidget(certInstall);
  bottom->addWidget(ok);
  layout->addLayout(bottom);

  const std::pair<QPushButton*, void (CDlgSetup::*)()> operations[] = {
      {domainNew_, &CDlgSetup::OnDomainNew},      {domainEdit_, &CDlgSetup::OnDomainEdit},
      {domainDelete, &CDlgSetup::OnDomainDelete}, {domainCopy, &CDlgSetup::OnDomainCopy},
      {userNew_, &CDlgSetup::OnUserNew},          {userEdit_, &CDlgSetup::OnUserEdit},
      {userDelete_, &CDlgSetup::OnUserDelete},    {userCopy_, &CDlgSetup::OnUserCopy}};
  for (const auto& [button, operation] : operations) {
    connect(button, &QPushButton::clicked, this, [this, operation] { Run(operation); });
  }
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(certWizard, &QPushButton::clicked, this, [this, &prompter] {
    (void)RunCertRequestWizard(this, prompter, viewer_, certFolder_,
                               net::CERT_SYSTEM_STORE_CURRENT_USER);
  });
  connect(certInstall, &QPushButton::clicked, this,
          [this, &prompter] { RunCertificateInstall(this, prompter); });
  // A list's own selection refills only the lists after it.
  connect(domains_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const std::vector<int> rows = SelectedRows(domains_);
    // No selected row becomes -1, while a selected row 2 is passed on as 2; the user list is then
    // filled for the new choice.
    model_.SelectDomain(rows.empty() ? -1 : rows.front());
    ShowUsers();
  });
  connect(users_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // users_ is not filled again here, as that would replace its items during their own selection
    // change.
    model_.SelectUsers(SelectedRows(users_));
    ShowControls();
  });
  ConnectDoubleClick(domains_, this, [this] { Run(&CDlgSetup::OnDomainEdit); });
  ConnectDoubleClick(users_, this, [this] { Run(&CDlgSetup::OnUserEdit); });
  // The column number is the position in the header labels, so a click on Address passes 1, and
  // the model must number its columns alike. Sorting moves rows, so Refresh() fills both lists
  // again and marks the model's selections in them.
  connect(domains_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_.SortDomains(static_cast<size_t>(column));
    Refresh();
  });
  connect(users_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_.SortUsers(static_cast<size_t>(column));
    Refresh();
  });

  model_.OnInitDialog();
  Refresh();
}

void CDlgSetupWidget::Run(void (CDlgSetup::*operation)()) {
  (model_.*operation)();
  Refresh();
}

void CDlgSetupWidget::Refresh() {
  // Filling replaces the rows, so the selection is taken from the model, where the last operation
  // may have changed it.
  FillRowList(domains_, model_.DomainRows(), SelectedRows(model_.SelectedDomainRow()));
  ShowUsers();
}

void CDlgSetupWidget::ShowUsers() {
  FillRowList(users_, model_.UserRows(), model_.SelectedUserRows());
  ShowControls();
}

void CDlgSetupWidget::ShowControls() {
  users_->setEnabled(model_.UserListEnabled());
  domainNew_->setEnabled(model_.HasDomainEditor());
  domainEdit_->setEnabled(model_.HasDomainEditor());
  userNew_->setEnabled(model_.CanNewUser());
  // These three share one condition, while New has its own; the domain Delete and Copy buttons get
  // no state here and stay enabled.
  for (QPushButton* button : {userEdit_, userDelete_, userCopy_})
    button->setEnabled(model_.CanChangeUsers());
  usersLabel_->setText(ToQ(model_.UsersLabel()));
  totalLabel_->setText(ToQ(model_.TotalUsersLabel()));
}

// accept() and reject() both end here, and Escape rejects, so leaving by either way still runs
// OnClose(). The model is called before the base class closes the dialog.
void CDlgSetupWidget::done(int result) {
  model_.OnClose();
  QDialog::done(result);
}

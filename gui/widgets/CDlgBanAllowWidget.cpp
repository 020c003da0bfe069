/*
 * Edits a list of access rules, either the shared ones or those of one user. The model holds the
 * rules, the mode, the rule text and the selected rows; the controls only mirror them. Exchange()
 * moves the text and the mode between controls and model, and Refresh() rebuilds the list and the
 * button states from the model. Handlers that depend on typed input therefore save it first, then
 * let the model act.
 */
#include "gui/widgets/CDlgBanAllowWidget.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/service/CserverApp.h"
#include "gui/widgets/CDlgBanListWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

// A non-null `userRules` means per-user mode, in which the model gets an empty reloader even if
// the caller passed one. The handlers keep `store` and `prompter` by reference, so both must
// outlive the dialog.
CDlgBanAllowWidget::CDlgBanAllowWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                       const std::vector<std::string>* userRules,
                                       CDlgBanAllow::Reloader reloader, BanListOpener banLists,
                                       QWidget* parent)
    : QDialog(parent), model_(store, prompter, userRules ? CDlgBanAllow::Reloader{} : reloader) {
  setObjectName(QStringLiteral("CDlgBanAllow"));
  setWindowTitle(tr("Access rules"));
  resize(640, 420);
  allow_ = NewControl<QRadioButton>(this, 1196, tr("Allow Access"));
  deny_ = NewControl<QRadioButton>(this, 1197, tr("Deny Access"));
  // The group makes the two modes exclude each other, which is why Exchange() needs to read only
  // `allow_`.
  auto* modes = new QButtonGroup(this);
  modes->addButton(allow_);
  modes->addButton(deny_);
  ruleText_ = NewControl<QLineEdit>(this, 1225);
  auto* add = NewControl<QPushButton>(this, 1198, tr("&Add"));
  update_ = NewControl<QPushButton>(this, 1201, tr("&Update"));
  list_ = NewControl<QTreeWidget>(this, 1222);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("Access"), tr("Rule")});
  list_->setColumnWidth(0, 60);
  list_->setColumnWidth(1, 480);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  delete_ = NewControl<QPushButton>(this, 1199, tr("&Delete"));
  auto* other = NewControl<QPushButton>(this, 1278, tr("&Other"));
  auto* reload = NewControl<QPushButton>(this, 1279, tr("&Reload"));
  auto* help = NewControl<QLabel>(this, 1223, ToQ(CDlgBanAllow::kHelpText));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));

  auto* grid = new QGridLayout;
  grid->addWidget(allow_, 0, 0);
  grid->addWidget(deny_, 0, 1);
  grid->addWidget(new QLabel(tr("Rule / Address range"), this), 1, 0);
  grid->addWidget(ruleText_, 1, 1, 1, 2);
  grid->addWidget(add, 1, 3);
  grid->addWidget(update_, 1, 4);
  auto* side = new QVBoxLayout;
  for (QPushButton* button : {delete_, other, reload}) side->addWidget(button);
  side->addStretch();
  side->addWidget(ok);
  side->addWidget(cancel);
  auto* middle = new QHBoxLayout;
  middle->addWidget(list_);
  middle->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(middle);
  layout->addWidget(help);

  // Set before CanReload() and OnInitDialog() are called, so that both work with the right mode
  // and rules.
  if (userRules != nullptr) {
    model_.perUser = 1;
    model_.rules = *userRules;
  }
  reload->setEnabled(model_.CanReload());

  // Add and Update differ only in the model method, held here as a member pointer. When it returns
  // false the list is not redrawn.
  const std::pair<QPushButton*, bool (CDlgBanAllow::*)()> edits[] = {
      {add, &CDlgBanAllow::OnAdd}, {update_, &CDlgBanAllow::OnUpdate}};
  for (const auto& [button, operation] : edits) {
    connect(button, &QPushButton::clicked, this, [this, operation] {
      Exchange(true);
      if ((model_.*operation)()) Refresh();
    });
  }
  // Nothing is saved from the controls first: the rows to delete are already in the model, put
  // there by the selection handler below.
  connect(delete_, &QPushButton::clicked, this, [this] {
    model_.OnDelete();
    Refresh();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Saved first because the text and the mode are written back below. Without this, a text that
    // SetSelection() leaves alone would be replaced by the older one in the model.
    Exchange(true);
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
      rows.push_back(list_->indexOfTopLevelItem(item));
    model_.SetSelection(rows);
    Exchange(false);
    update_->setEnabled(model_.CanUpdate());
    delete_->setEnabled(model_.CanDelete());
  });
  connect(other, &QPushButton::clicked, this, [this, &store, &prompter, banLists] {
    Exchange(true);
    // The inner dialog works on this dialog's model, so the list is redrawn however it was closed.
    CDlgBanOtherWidget dialog(model_, store, prompter, banLists, this);
    dialog.exec();
    Refresh();
  });
  connect(reload, &QPushButton::clicked, this, [this] {
    Exchange(true);
    model_.OnReload();
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    Exchange(true);
    // A false return keeps the dialog open with the input in place.
    if (model_.OnOK()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  model_.OnInitDialog();
  Exchange(false);
  Refresh();
}

void CDlgBanAllowWidget::Exchange(bool save) {
  ::Exchange(ruleText_, model_.ruleText, save);
  if (save) {
    model_.mode = allow_->isChecked() ? CDlgBanAllow::kAllow : CDlgBanAllow::kDeny;
  } else {
    (model_.mode == CDlgBanAllow::kAllow ? allow_ : deny_)->setChecked(true);
  }
}

void CDlgBanAllowWidget::Refresh() {
  {
    // Clearing and reselecting would fire itemSelectionChanged, and its handler would hand a
    // half-built selection to the model while Selection() is still being walked.
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const AccessRuleRow& row : model_.Rows()) {
      const QString access = row.type == CDlgBanAllow::kAllow ? tr("Allow") : tr("Deny");
      list_->addTopLevelItem(new QTreeWidgetItem(QStringList{access, ToQ(row.text)}));
    }
    // The row numbers fit because one item was added for each model row, in order. They must be in
    // range, since topLevelItem() gives null for others.
    for (const int row : model_.Selection()) list_->topLevelItem(row)->setSelected(true);
  }
  // Set here as well, because the selection handler did not run while the signals were blocked.
  update_->setEnabled(model_.CanUpdate());
  delete_->setEnabled(model_.CanDelete());
}

void RunAccessRules(QWidget* parent, CserverApp& app, BridgeViews& bridge,
                    DialogPrompter& prompter) {
  // The references stay valid because the dialog is modal and ends before this function returns.
  const BanListOpener banLists = [&app, &bridge, &prompter](int type, QWidget* over) {
    RunBanList(type, app, bridge, prompter, over);
  };
  CDlgBanAllowWidget dialog(app.Store(), prompter, nullptr, CDlgBanAllow::ServersOf(app), banLists,
                            parent);
  dialog.exec();
}

bool RunUserAccessRules(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter,
                        std::vector<std::string>& rules) {
  // The empty opener turns off the two ban list buttons in the "Other options" dialog. `rules` is
  // replaced only after OK, so Cancel leaves it as it was.
  CDlgBanAllowWidget dialog(store, prompter, &rules, {}, {}, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  rules = dialog.Model().rules;
  return true;
}

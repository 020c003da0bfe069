/*
 * Offers further actions on the access rules as a column of buttons. Import and "Delete all" go to
 * the model, which is given the caller's rules, while the ban lists and the reverse look-up open
 * modal dialogs over this one. OK and Cancel only close the dialog, so Cancel does not take back
 * an action already done.
 */
#include "gui/widgets/CDlgBanOtherWidget.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "gui/model/CDlgBanList.h"
#include "gui/widgets/CDlgBanReverseLookupWidget.h"
#include "gui/widgets/Controls.h"

CDlgBanOtherWidget::CDlgBanOtherWidget(CDlgBanAllow& rules, CRegFuncSrvr& store,
                                       DialogPrompter& prompter, BanListOpener banLists,
                                       QWidget* parent)
    : QDialog(parent), model_(rules, prompter) {
  setObjectName(QStringLiteral("CDlgBanOther"));
  setWindowTitle(tr("Other options"));
  auto* import = NewControl<QPushButton>(this, 1554, tr("&Import"));
  auto* exportRules = NewControl<QPushButton>(this, 1094, tr("&Export"));
  // A hidden widget takes no room in the layout, so the column shows no gap.
  exportRules->setVisible(false);
  auto* deleteAll = NewControl<QPushButton>(this, 1242, tr("&Delete all"));
  auto* serverBans = NewControl<QPushButton>(this, 1508, tr("Server banned"));
  auto* tempBans = NewControl<QPushButton>(this, 1407, tr("Temp banned"));
  auto* reverse = NewControl<QPushButton>(this, 1464, tr("Reverse lookup"));
  auto* ok = NewControl<QPushButton>(this, 1, tr("OK"));
  ok->setDefault(true);
  auto* cancel = NewControl<QPushButton>(this, 2, tr("Cancel"));
  auto* layout = new QVBoxLayout(this);
  for (QPushButton* button :
       {import, exportRules, deleteAll, serverBans, tempBans, reverse, ok, cancel}) {
    layout->addWidget(button);
  }

  connect(import, &QPushButton::clicked, this, [this] { model_.OnImport(); });
  connect(deleteAll, &QPushButton::clicked, this, [this] { model_.OnDeleteAll(); });
  const std::pair<QPushButton*, int> lists[] = {{serverBans, CDlgBanList::kServerBans},
                                                {tempBans, CDlgBanList::kTempBans}};
  for (const auto& [button, type] : lists) {
    // Calling an empty std::function throws, so the button has to be off when there is no opener.
    // Each handler holds its own copy of the opener, as the parameter is gone by the time of a
    // click.
    button->setEnabled(banLists != nullptr);
    connect(button, &QPushButton::clicked, this, [this, banLists, type] { banLists(type, this); });
  }
  // `store` and `prompter` are used at the click, so both must outlive this dialog.
  connect(reverse, &QPushButton::clicked, this, [this, &store, &prompter] {
    CDlgBanReverseLookupWidget dialog(store, prompter, this);
    dialog.exec();
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

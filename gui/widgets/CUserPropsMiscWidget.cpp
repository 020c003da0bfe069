/*
 * Shows the user log folder and the legacy listing option, and copies both to and from the model
 * through Exchange.
 */
#include "gui/widgets/CUserPropsMiscWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/model/CUserPropsMisc.h"
#include "gui/model/DialogPrompter.h"
#include "gui/widgets/Controls.h"

CUserPropsMiscWidget::CUserPropsMiscWidget(CUserPropsMisc& model, DialogPrompter& prompter,
                                           QWidget* parent)
    : CPropsPage("CUserPropsMisc", parent), model_(model) {
  userLog_ = NewControl<QLineEdit>(this, 3102);
  auto* choose = NewControl<QPushButton>(this, 3101, QStringLiteral("..."));
  legacy_ = NewControl<QCheckBox>(this, 3130, tr("Use legacy directory format"));
  auto* sftp4 = NewControl<QCheckBox>(this, 3123, tr("Allow SFTP v4"));
  // No member keeps this box and Exchange skips it, so it has no effect on the model; the parent
  // widget owns it.
  sftp4->setEnabled(false);
  sftp4->hide();
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(tr("User log:"), this), 0, 0);
  grid->addWidget(userLog_, 0, 1);
  grid->addWidget(choose, 0, 2);
  grid->addWidget(legacy_, 1, 0, 1, 3);
  grid->setRowStretch(2, 1);
  // The lambda keeps a reference to the prompter, which must therefore outlive the page. Saving
  // first also lets the folder prompt start from the path now typed.
  connect(choose, &QPushButton::clicked, this, [this, &prompter] {
    Exchange(true);
    if (const std::optional<std::string> folder = prompter.ChooseFolder(model_.userLog)) {
      model_.userLog = *folder;
      Exchange(false);
    }
  });
}

void CUserPropsMiscWidget::Exchange(bool save) {
  ::Exchange(userLog_, model_.userLog, save);
  ::Exchange(legacy_, model_.legacyListing, save);
}

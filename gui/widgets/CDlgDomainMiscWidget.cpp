/*
 * Edits assorted domain limits and switches through the form's bound rows. The password level
 * takes its own path: the binding only shows it, while a change of the list writes it to the model
 * at once.
 */
#include "gui/widgets/CDlgDomainMiscWidget.h"

#include <QComboBox>

#include "gui/model/CDlgDomainMisc.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CDlgDomainMiscWidget::CDlgDomainMiscWidget(CDlgDomainMisc& model, DialogPrompter& prompter,
                                           QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgDomainMisc"), tr("Misc settings"), prompter, parent) {
  AddCheck(1424, tr("Disable directory wildcards"), model.dirWildcardsOff);
  QCheckBox* links = AddCheck(3006, tr("Allow symbolic links"), model.symbolicLinks);
  AddEdit(1427, tr("Max directory list"), model.listingLimit, true);
  AddEdit(1156, tr("Idle timeout: (seconds)"), model.idleTimeout, true);
  AddEdit(1160, tr("Session timeout: (minutes)"), model.sessionTimeout, true);
  AddEdit(1701, tr("Transfer timeout: (minutes)"), model.transferTimeout, true);
  AddEdit(3000, tr("Storage retries:"), model.storageRetries, true);
  auto* level = NewControl<QComboBox>(this, 3140);
  // Adding the first text already selects entry 0; the change handler is connected later, so
  // filling the list leaves the model's level alone.
  for (const std::string_view text : CDlgDomainMisc::kPasswordLevels) level->addItem(ToQ(text));
  AddRow(level, tr("Password Level:"));
  AddBinding([level, &model](bool save) {
    if (!save) level->setCurrentIndex(model.PasswordEntry());
  });
  connect(level, &QComboBox::currentIndexChanged, this, [&model](int index) {
    // An index of -1 means that nothing is selected and must not be stored as a level.
    if (index >= 0) model.passwordLevel = index;
  });
  AddCheck(3116, tr("OTP password complex"), model.otpComplex);
  AddEdit(3003, tr("OTP length"), model.otpLength, true);
  // The model may turn the box back after asking, hence the refresh. It does not ask twice, since
  // clicked is not emitted when code sets the box.
  connect(links, &QCheckBox::clicked, this, [this, &model] {
    Exchange(true);
    model.OnSymbolicLinks(prompter_);
    Exchange(false);
  });
  Finish([this, &model] { return Passes(model.Check()); });
}

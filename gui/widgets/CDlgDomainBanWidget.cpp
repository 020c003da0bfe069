/*
 * Binds two number boxes to the caller's model and lets its check decide whether OK may close the
 * dialog.
 */
#include "gui/widgets/CDlgDomainBanWidget.h"

#include "gui/model/CDlgDomainBan.h"

CDlgDomainBanWidget::CDlgDomainBanWidget(CDlgDomainBan& model, DialogPrompter& prompter,
                                         QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgDomainBan"), tr("Auto-ban options"), prompter, parent) {
  AddEdit(1557, tr("Seconds to ban"), model.banSeconds, true);
  AddEdit(1371, tr("Failed attempts before ban:"), model.failures, true);
  Finish([this, &model] { return Passes(model.Check()); });
}

/*
 * Shows one check box tied to the caller's model.bypass; OK has nothing to check, so its handler
 * returns true.
 */
#include "gui/widgets/CDlgKeyOptsWidget.h"

#include "gui/model/CDlgKeyOpts.h"

CDlgKeyOptsWidget::CDlgKeyOptsWidget(CDlgKeyOpts& model, DialogPrompter& prompter, QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgKeyOpts"), tr("Key Authentication options"), prompter,
                     parent) {
  AddCheck(1676, tr("Allow all users without a public key to bypass key authentication"),
           model.bypass);
  Finish([] { return true; });
}

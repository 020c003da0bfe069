/*
 * Binds the one edit box to the caller's model, whose check must pass before OK closes the dialog.
 */
#include "gui/widgets/CDlgDomainUsersAdvWidget.h"

#include "gui/model/CDlgDomainUsersAdv.h"

CDlgDomainUsersAdvWidget::CDlgDomainUsersAdvWidget(CDlgDomainUsersAdv& model,
                                                   DialogPrompter& prompter, QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgDomainUsersAdv"), tr("Domain settings"), prompter,
                     parent) {
  AddEdit(1445, tr("LDAP base DN"), model.baseDn);
  Finish([this, &model] { return Passes(model.Check()); });
}

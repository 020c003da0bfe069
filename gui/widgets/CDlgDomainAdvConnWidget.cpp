/*
 * Binds one number box to the caller's model; OK accepts only when the model's check returns an
 * empty error text.
 */
#include "gui/widgets/CDlgDomainAdvConnWidget.h"

#include "gui/model/CDlgDomainAdvConn.h"

CDlgDomainAdvConnWidget::CDlgDomainAdvConnWidget(CDlgDomainAdvConn& model, DialogPrompter& prompter,
                                                 QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgDomainAdvConn"), tr("Advanced connection settings"),
                     prompter, parent) {
  AddEdit(1093, tr("Accept connection maximum"), model.acceptMaximum, true);
  Finish([this, &model] { return Passes(model.Check()); });
}

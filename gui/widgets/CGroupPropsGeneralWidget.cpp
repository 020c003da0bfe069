/*
 * Lays out a group's name and description as a form page; values move only when Exchange is
 * called, since no handler here follows edits.
 */
#include "gui/widgets/CGroupPropsGeneralWidget.h"

#include <QFormLayout>
#include <QLabel>

#include "gui/model/CGroupPropsGeneral.h"
#include "gui/widgets/Controls.h"

CGroupPropsGeneralWidget::CGroupPropsGeneralWidget(CGroupPropsGeneral& model, QWidget* parent)
    : CPropsPage("CGroupPropsGeneral", parent), model_(model) {
  name_ = NewControl<QLineEdit>(this, 1271);
  description_ = NewControl<QLineEdit>(this, 1273);
  auto* form = new QFormLayout(this);
  form->addRow(NewControl<QLabel>(this, 1272, tr("Group Name:")), name_);
  form->addRow(tr("Description:"), description_);
}

// The :: reaches the free functions that this member's name hides.
void CGroupPropsGeneralWidget::Exchange(bool save) {
  ::Exchange(name_, model_.name, save);
  ::Exchange(description_, model_.description, save);
}

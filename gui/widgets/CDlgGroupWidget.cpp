/*
 * Shows one group as a tree with two pages, whose widgets are made by the functions given to
 * AddPage and work on parts of model_.
 */
#include "gui/widgets/CDlgGroupWidget.h"

#include "gui/widgets/CGroupPropsGeneralWidget.h"
#include "gui/widgets/CUserPropsPermsWidget.h"

CDlgGroupWidget::CDlgGroupWidget(DialogPrompter& prompter, CSGroup& group, QWidget* parent)
    : PropsTreeDialog("CDlgGroup", tr("Group Properties"), 1270, parent), model_(prompter, group) {
  model_.OnInitDialog();
  // PageMade casts a page index to CDlgGroup::Page, so pages must be added in the order of that
  // enum.
  AddPage(tr(CDlgGroup::kPageNames[CDlgGroup::kGeneral]),
          [this](QWidget* host) { return new CGroupPropsGeneralWidget(model_.general, host); });
  AddPage(tr(CDlgGroup::kPageNames[CDlgGroup::kPermissions]), [this](QWidget* host) {
    return new CUserPropsPermsWidget(model_.perms, model_.Prompts(), host);
  });
  SelectPage(CDlgGroup::kGeneral);
}

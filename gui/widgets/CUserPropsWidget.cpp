/*
 * Assembles the user dialog from one shared model and five pages, each created by a factory that
 * hands it the part of the model it edits. The base dialog receives the factories together with
 * the page names.
 */
#include "gui/widgets/CUserPropsWidget.h"

#include "gui/widgets/CUserPropsGeneralWidget.h"
#include "gui/widgets/CUserPropsMiscWidget.h"
#include "gui/widgets/CUserPropsPermsWidget.h"
#include "gui/widgets/CUserPropsScriptWidget.h"
#include "gui/widgets/CUserPropsSecurityWidget.h"

CUserPropsWidget::CUserPropsWidget(CRegFuncSrvr& store, DialogPrompter& prompter, CSUser& user,
                                   bool newUser, QWidget* parent)
    : PropsTreeDialog("CUserProps", tr("User Details"), 1194, parent),
      model_(store, prompter, user, newUser) {
  // Must come before the pages are added, since their constructors already read the model.
  model_.OnInitDialog();
  // The order has to match CUserProps::Page and kPageNames: the same index picks the factory and
  // the name, and PageMade casts it to a Page.
  const PageFactory factories[CUserProps::kPageCount] = {
      [this](QWidget* host) { return new CUserPropsGeneralWidget(model_, host); },
      [this](QWidget* host) {
        return new CUserPropsPermsWidget(model_.perms, model_.Prompts(), host);
      },
      [this](QWidget* host) {
        return new CUserPropsMiscWidget(model_.misc, model_.Prompts(), host);
      },
      [this](QWidget* host) {
        return new CUserPropsScriptWidget(model_.script, model_.Store(), model_.Prompts(), host);
      },
      [this](QWidget* host) {
        return new CUserPropsSecurityWidget(model_.security, model_.Store(), model_.Prompts(),
                                            host);
      }};
  for (size_t page = 0; page < CUserProps::kPageCount; ++page) {
    AddPage(tr(CUserProps::kPageNames[page]), factories[page]);
  }
  SelectPage(CUserProps::kGeneral);
}

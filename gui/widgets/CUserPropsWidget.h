/*
 * Connects the generic page dialog to a CUserProps model, which the dialog owns and its pages
 * refer to. The base class's hooks lead to the model, and OnOK's result becomes the answer of
 * Accept.
 */
#pragma once

#include "gui/model/CUserProps.h"
#include "gui/widgets/CPropsPage.h"

class CRegFuncSrvr;
class CSUser;
class DialogPrompter;

// The user dialog ("User Details", 1027): tree 1194 selecting the five pages, "Ok" 1.
class CUserPropsWidget : public PropsTreeDialog {
public:
  CUserPropsWidget(CRegFuncSrvr& store, DialogPrompter& prompter, CSUser& user, bool newUser,
                   QWidget* parent = nullptr);

  [[nodiscard]] CUserProps& Model() { return model_; }

protected:
  void PageMade(int index) override { model_.PageShown(static_cast<CUserProps::Page>(index)); }
  bool Accept() override { return model_.OnOK(); }

private:
  CUserProps model_;
};

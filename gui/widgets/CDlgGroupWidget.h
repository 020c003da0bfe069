#pragma once

#include "gui/model/CDlgGroup.h"
#include "gui/widgets/CPropsPage.h"

class CSGroup;
class DialogPrompter;

// The group dialog ("Group Properties", 1051): tree 1270 with "Group" and "Permissions", "Ok" 1.
class CDlgGroupWidget : public PropsTreeDialog {
public:
  CDlgGroupWidget(DialogPrompter& prompter, CSGroup& group, QWidget* parent = nullptr);

  [[nodiscard]] CDlgGroup& Model() { return model_; }

protected:
  void PageMade(int index) override { model_.PageShown(static_cast<CDlgGroup::Page>(index)); }
  bool Accept() override { return model_.OnOK(); }

private:
  CDlgGroup model_;
};

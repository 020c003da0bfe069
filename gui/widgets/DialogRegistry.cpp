#include "gui/widgets/DialogRegistry.h"

#include <functional>
#include <utility>

#include "common/CRegFuncSrvr.h"
#include "gui/model/CDlgPrompt.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CDlgPromptWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/CUserPropsWidget.h"

namespace {

using Factory = std::unique_ptr<QDialog> (*)(DialogSite&);

// The prompt of the harness shows the question Setup asks before deleting users.
class PromptShot : public CDlgPromptWidget {
public:
  PromptShot() : CDlgPromptWidget(prompt_) {}

private:
  CDlgPrompt prompt_{"Delete selected user(s)?", 0};
};

std::unique_ptr<QDialog> MakeSetup(DialogSite& site) {
  return std::make_unique<CDlgSetupWidget>(site.store, site.prompter, std::function<void()>());
}

std::unique_ptr<QDialog> MakeUserProps(DialogSite& site) {
  site.user.id = site.userId;
  site.user.domainId = static_cast<int32_t>(site.domainId);
  const bool found = site.userId != 0 && site.store.LoadUser(site.user);
  return std::make_unique<CUserPropsWidget>(site.store, site.prompter, site.user, !found);
}

std::unique_ptr<QDialog> MakeGroups(DialogSite& site) {
  return std::make_unique<CDlgGroupsWidget>(site.store, site.prompter);
}

// The first group of the site, or a new one.
std::unique_ptr<QDialog> MakeGroup(DialogSite& site) {
  const std::vector<long> ids = site.store.RecordIds("Groups");
  site.group.id = ids.empty() ? 0 : static_cast<int32_t>(ids.front());
  if (site.group.id != 0) (void)site.store.LoadGroup(site.group);
  return std::make_unique<CDlgGroupWidget>(site.prompter, site.group);
}

std::unique_ptr<QDialog> MakePrompt(DialogSite&) { return std::make_unique<PromptShot>(); }

// One row per dialog; the dialog issues add theirs.
constexpr std::pair<std::string_view, Factory> kDialogs[] = {
    {"CDlgSetup", MakeSetup},   {"CUserProps", MakeUserProps}, {"CDlgGroups", MakeGroups},
    {"CDlgGroup", MakeGroup},   {"CDlgPrompt", MakePrompt},
};

}  // namespace

std::unique_ptr<QDialog> MakeDialog(std::string_view className, DialogSite& site) {
  for (const auto& [name, factory] : kDialogs) {
    if (name == className) return factory(site);
  }
  return nullptr;
}

std::vector<std::string_view> DialogNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : kDialogs) names.push_back(entry.first);
  return names;
}

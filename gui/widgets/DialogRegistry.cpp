#include "gui/widgets/DialogRegistry.h"

#include <functional>
#include <utility>

#include "app/CserverApp.h"
#include "common/CRegFuncSrvr.h"
#include "gui/model/CDlgPrompt.h"
#include "gui/model/CDlgVirtSettings.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CDlgPickUserWidget.h"
#include "gui/widgets/CDlgPromptWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/CDlgVirtSettingsWidget.h"
#include "gui/widgets/CDlgVirtualWidget.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "gui/widgets/CserverDlgWidget.h"
#include "gui/widgets/MainWindowDialogs.h"

namespace {

using Factory = std::unique_ptr<QDialog> (*)(DialogSite&);

// The values of a dialog shown on its own, made before the dialog (a base before the widget).
template <class Model>
struct Held {
  Model held;
};

// The question Setup asks before deleting users.
class PromptShot : private Held<CDlgPrompt>, public CDlgPromptWidget {
public:
  PromptShot() : Held<CDlgPrompt>{{"Delete selected user(s)?", 0}}, CDlgPromptWidget(held) {}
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

std::unique_ptr<QDialog> MakePrompt(DialogSite&) {
  return std::make_unique<PromptShot>();
}

std::unique_ptr<QDialog> MakePickUser(DialogSite& site) {
  return std::make_unique<CDlgPickUserWidget>(site.store, site.domainId);
}

// The virtual paths of the domain.
std::unique_ptr<QDialog> MakeVirtual(DialogSite& site) {
  site.domain.id = site.domainId;
  if (site.domainId != 0) (void)site.store.LoadDomain(site.domain);
  return std::make_unique<CDlgVirtualWidget>(site.prompter, site.domain.virtualPaths);
}

// An empty entry, as Add shows it.
class VirtSettingsShot : private Held<CDlgVirtSettings>, public CDlgVirtSettingsWidget {
public:
  explicit VirtSettingsShot(DialogPrompter& prompter) : CDlgVirtSettingsWidget(held, prompter) {}
};

std::unique_ptr<QDialog> MakeVirtSettings(DialogSite& site) {
  return std::make_unique<VirtSettingsShot>(site.prompter);
}

// The main window (CserverDlg), idle, on an application object of its own for the site.
struct HeldApp {
  HeldApp() { app.OpenSite(); }
  CserverApp app{CommandLine{}};
};

class MainWindowShot : private HeldApp, public CserverDlgWidget {
public:
  explicit MainWindowShot(DialogPrompter& prompter)
      : CserverDlgWidget(app, prompter, MakeMainWindowDialogs(app, prompter), false) {}
};

std::unique_ptr<QDialog> MakeMainWindow(DialogSite& site) {
  return std::make_unique<MainWindowShot>(site.prompter);
}

// One row per dialog; the dialog issues add theirs.
constexpr std::pair<std::string_view, Factory> kDialogs[] = {
    {"CDlgSetup", MakeSetup},     {"CUserProps", MakeUserProps},
    {"CDlgGroups", MakeGroups},   {"CDlgGroup", MakeGroup},
    {"CDlgPrompt", MakePrompt},   {"CDlgPickUser", MakePickUser},
    {"CDlgVirtual", MakeVirtual}, {"CDlgVirtSettings", MakeVirtSettings},
    // The main window.
    {"CserverDlg", MakeMainWindow},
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

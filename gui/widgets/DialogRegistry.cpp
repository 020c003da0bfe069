#include "gui/widgets/DialogRegistry.h"

#include <functional>
#include <utility>

#include "common/CRegFuncSrvr.h"
#include "common/CSNotification.h"
#include "gui/model/CDlgPrompt.h"
#include "gui/model/CDlgVirtSettings.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CDlgLogOptWidget.h"
#include "gui/widgets/CDlgLoggingWidget.h"
#include "gui/widgets/CDlgNotificationsWidget.h"
#include "gui/widgets/CDlgNotifySelectWidget.h"
#include "gui/widgets/CDlgNotifyWidget.h"
#include "gui/widgets/CDlgPickUserWidget.h"
#include "gui/widgets/CDlgPromptWidget.h"
#include "gui/widgets/CDlgReportsWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/CDlgVirtSettingsWidget.h"
#include "gui/widgets/CDlgVirtualWidget.h"
#include "gui/widgets/CUserPropsWidget.h"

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

// Notifications, logging options and reports.
std::unique_ptr<QDialog> MakeNotifications(DialogSite& site) {
  return std::make_unique<CDlgNotificationsWidget>(site.store, site.prompter);
}

// A dialog on values made before it (the values a base before the widget).
template <class Model, class Widget>
class ShotOf : private Held<Model>, public Widget {
public:
  ShotOf(Model model, DialogPrompter& prompter)
      : Held<Model>{std::move(model)}, Widget(this->held, prompter) {}
};

// The first notification of the site, or a new one.
std::unique_ptr<QDialog> MakeNotify(DialogSite& site) {
  const std::vector<long> ids = site.store.RecordIds("Notification");
  CSNotification record;
  record.id = ids.empty() ? 0 : static_cast<int32_t>(ids.front());
  if (record.id != 0) (void)site.store.LoadNotification(record);
  CDlgNotify notify;
  notify.Load(record);
  return std::make_unique<ShotOf<CDlgNotify, CDlgNotifyWidget>>(std::move(notify), site.prompter);
}

std::unique_ptr<QDialog> MakeNotifySelect(DialogSite& site) {
  return std::make_unique<CDlgNotifySelectWidget>(site.store, site.prompter);
}

// The system log's options, as the global settings open them.
std::unique_ptr<QDialog> MakeLogging(DialogSite& site) {
  CDlgLogging logging(CDlgLogging::kMaxSystemTemplateChars);
  logging.LoadSystemLog(site.store);
  return std::make_unique<ShotOf<CDlgLogging, CDlgLoggingWidget>>(std::move(logging),
                                                                  site.prompter);
}

// The domain's logging options.
std::unique_ptr<QDialog> MakeLogOpt(DialogSite& site) {
  site.domain.id = site.domainId;
  if (site.domainId != 0) (void)site.store.LoadDomain(site.domain);
  CDlgLogOpt options;
  options.Load(site.domain);
  return std::make_unique<ShotOf<CDlgLogOpt, CDlgLogOptWidget>>(std::move(options), site.prompter);
}

std::unique_ptr<QDialog> MakeReports(DialogSite& site) {
  return std::make_unique<CDlgReportsWidget>(site.store, site.prompter);
}

// One row per dialog; the dialog issues add theirs.
constexpr std::pair<std::string_view, Factory> kDialogs[] = {
    {"CDlgSetup", MakeSetup},
    {"CUserProps", MakeUserProps},
    {"CDlgGroups", MakeGroups},
    {"CDlgGroup", MakeGroup},
    {"CDlgPrompt", MakePrompt},
    {"CDlgPickUser", MakePickUser},
    {"CDlgVirtual", MakeVirtual},
    {"CDlgVirtSettings", MakeVirtSettings},
    // Notifications, logging options and reports.
    {"CDlgNotifications", MakeNotifications},
    {"CDlgNotify", MakeNotify},
    {"CDlgNotifySelect", MakeNotifySelect},
    {"CDlgLogging", MakeLogging},
    {"CDlgLogOpt", MakeLogOpt},
    {"CDlgReports", MakeReports},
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

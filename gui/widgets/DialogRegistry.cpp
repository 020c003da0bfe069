#include "gui/widgets/DialogRegistry.h"

#include <functional>
#include <utility>

#include "common/CRegFuncSrvr.h"
#include "gui/model/CDlgCertExport.h"
#include "gui/model/CDlgCertSSHProps.h"
#include "gui/model/CDlgPrompt.h"
#include "gui/model/CDlgSSHFIPS.h"
#include "gui/model/CDlgVirtSettings.h"
#include "gui/widgets/CDlgCertExportWidget.h"
#include "gui/widgets/CDlgCertSSHPropsWidget.h"
#include "gui/widgets/CDlgGenCertsWidget.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CDlgPickUserWidget.h"
#include "gui/widgets/CDlgPromptWidget.h"
#include "gui/widgets/CDlgSSHAlgorithmSelectWidget.h"
#include "gui/widgets/CDlgSSHAlgorithmsWidget.h"
#include "gui/widgets/CDlgSSHFIPSWidget.h"
#include "gui/widgets/CDlgSSHhostkeyWidget.h"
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

// SSH settings and key dialogs: the settings of the site's domain, the key size, FIPS and export
// dialogs as the settings open them, the algorithm lists of the domain with their pickers, and
// the key pair generator.
void LoadSiteDomain(DialogSite& site) {
  site.domain.id = site.domainId;
  if (site.domainId != 0) (void)site.store.LoadDomain(site.domain);
}

std::unique_ptr<QDialog> MakeSshHostKey(DialogSite& site) {
  LoadSiteDomain(site);
  return std::make_unique<CDlgSSHhostkeyWidget>(site.store, site.prompter, site.domain);
}

class CertSshPropsShot : private Held<CDlgCertSSHProps>, public CDlgCertSSHPropsWidget {
public:
  CertSshPropsShot() : Held<CDlgCertSSHProps>{{"Bits", "2048", 0}}, CDlgCertSSHPropsWidget(held) {}
};

std::unique_ptr<QDialog> MakeCertSshProps(DialogSite&) {
  return std::make_unique<CertSshPropsShot>();
}

class SshFipsShot : private Held<CDlgSSHFIPS>, public CDlgSSHFIPSWidget {
public:
  SshFipsShot() : Held<CDlgSSHFIPS>{{1}}, CDlgSSHFIPSWidget(held) {}
};

std::unique_ptr<QDialog> MakeSshFips(DialogSite&) {
  return std::make_unique<SshFipsShot>();
}

class CertExportShot : private Held<CDlgCertExport>, public CDlgCertExportWidget {
public:
  explicit CertExportShot(DialogPrompter& prompter) : CDlgCertExportWidget(held, prompter) {}
};

std::unique_ptr<QDialog> MakeCertExport(DialogSite& site) {
  return std::make_unique<CertExportShot>(site.prompter);
}

template <SshAlgorithmList list>
std::unique_ptr<QDialog> MakeSshAlgorithms(DialogSite& site) {
  LoadSiteDomain(site);
  const SshAlgorithmKind& kind = SshAlgorithmKindOf(list);
  return std::make_unique<CDlgSSHAlgorithmsWidget>(kind, site.prompter,
                                                   site.domain.*kind.domainCode);
}

template <SshAlgorithmList list>
std::unique_ptr<QDialog> MakeSshAlgorithmSelect(DialogSite&) {
  return std::make_unique<CDlgSSHAlgorithmSelectWidget>(SshAlgorithmKindOf(list));
}

std::unique_ptr<QDialog> MakeGenCerts(DialogSite& site) {
  return std::make_unique<CDlgGenCertsWidget>(site.prompter);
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
    // SSH settings and key dialogs
    {"CDlgSSHhostkey", MakeSshHostKey},
    {"CDlgCertSSHProps", MakeCertSshProps},
    {"CDlgSSHFIPS", MakeSshFips},
    {"CDlgCertExport", MakeCertExport},
    {"CDlgSSHDHkeys", MakeSshAlgorithms<SshAlgorithmList::kKex>},
    {"CDlgSSHDHKeysSelect", MakeSshAlgorithmSelect<SshAlgorithmList::kKex>},
    {"CDlgSSHHostKeys", MakeSshAlgorithms<SshAlgorithmList::kHostKey>},
    {"CDlgSSHHostKeySelect", MakeSshAlgorithmSelect<SshAlgorithmList::kHostKey>},
    {"CDlgCiphersSSH", MakeSshAlgorithms<SshAlgorithmList::kCipher>},
    {"CDlgCipherSSHSelect", MakeSshAlgorithmSelect<SshAlgorithmList::kCipher>},
    {"CDlgSSHhmac", MakeSshAlgorithms<SshAlgorithmList::kMac>},
    {"CDlgSSHhmacSelect", MakeSshAlgorithmSelect<SshAlgorithmList::kMac>},
    {"CDlgGenCerts", MakeGenCerts},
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

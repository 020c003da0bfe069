#include "gui/widgets/DialogRegistry.h"

#include <functional>
#include <utility>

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
// The certificate dialogs.
#include "app/CserverApp.h"
#include "gui/model/CDlgCertPath.h"
#include "gui/model/CDlgPassword.h"
#include "gui/model/CUT_CertificateListDlg.h"
#include "gui/widgets/CDlgCertDeleteWidget.h"
#include "gui/widgets/CDlgCertPathWidget.h"
#include "gui/widgets/CDlgCertPropsWidget.h"
#include "gui/widgets/CDlgCiphersWidget.h"
#include "gui/widgets/CDlgPasswordWidget.h"
#include "gui/widgets/CUT_CertRequestWizardWidget.h"
#include "gui/widgets/CUT_CertificateInstallDlgWidget.h"
#include "gui/widgets/CUT_CertificateListDlgWidget.h"
#include "gui/widgets/CertificateViewWidget.h"
#include "gui/widgets/DesktopTextViewer.h"
#include "net/CertificateFolders.h"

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

// The certificate dialogs, on the application's default certificate folder.

// The application object and a viewer, made before the dialog.
struct CertificateSite {
  CserverApp app{CommandLine{}};
  DesktopTextViewer viewer;
};

// The domain's subject and password.
class CertPropsShot : private Held<CertificateSite>, public CDlgCertPropsWidget {
public:
  CertPropsShot(DialogPrompter& prompter, const CSDomain& domain)
      : CDlgCertPropsWidget(prompter, held.app, domain) {}
};

std::unique_ptr<QDialog> MakeCertProps(DialogSite& site) {
  site.domain.id = site.domainId;
  if (site.domainId != 0) (void)site.store.LoadDomain(site.domain);
  return std::make_unique<CertPropsShot>(site.prompter, site.domain);
}

class PasswordShot : private Held<CDlgPassword>, public CDlgPasswordWidget {
public:
  PasswordShot() : CDlgPasswordWidget(held) {}
};

std::unique_ptr<QDialog> MakePassword(DialogSite&) {
  return std::make_unique<PasswordShot>();
}

std::unique_ptr<QDialog> MakeCertDelete(DialogSite& site) {
  return std::make_unique<CDlgCertDeleteWidget>(site.prompter);
}

// Browse mode.
class CertificateListShot : private Held<CertificateSite>, public CUT_CertificateListDlgWidget {
public:
  explicit CertificateListShot(DialogPrompter& prompter)
      : CUT_CertificateListDlgWidget(prompter, held.viewer, CserverApp::DefaultCertFolder(),
                                     CUT_CertificateListDlg::kBrowse) {}
};

std::unique_ptr<QDialog> MakeCertificateList(DialogSite& site) {
  return std::make_unique<CertificateListShot>(site.prompter);
}

// A request for the current user.
class CertRequestShot : private Held<CertificateSite>, public CUT_CertRequestWizardWidget {
public:
  explicit CertRequestShot(DialogPrompter& prompter)
      : CUT_CertRequestWizardWidget(prompter, held.viewer, CserverApp::DefaultCertFolder(),
                                    net::CERT_SYSTEM_STORE_CURRENT_USER) {}
};

std::unique_ptr<QDialog> MakeCertRequest(DialogSite& site) {
  return std::make_unique<CertRequestShot>(site.prompter);
}

std::unique_ptr<QDialog> MakeCertificateInstall(DialogSite& site) {
  return std::make_unique<CUT_CertificateInstallDlgWidget>(site.prompter);
}

class CertPathShot : private Held<CDlgCertPath>, public CDlgCertPathWidget {
public:
  explicit CertPathShot(DialogPrompter& prompter)
      : Held<CDlgCertPath>{{CserverApp::DefaultCertFolder().string()}},
        CDlgCertPathWidget(held, prompter) {}
};

std::unique_ptr<QDialog> MakeCertPath(DialogSite& site) {
  return std::make_unique<CertPathShot>(site.prompter);
}

std::unique_ptr<QDialog> MakeCiphers(DialogSite&) {
  return std::make_unique<CDlgCiphersWidget>();
}

// The first certificate of the local machine's "MY", if any.
std::unique_ptr<QDialog> MakeCertificateView(DialogSite&) {
  CUT_CertificateStore store;
  CUT_Certificate cert;
  (void)store.LoadCertificates();
  (void)store.CertificateAt(0, cert);
  return std::make_unique<CertificateViewWidget>(cert.SubjectDisplayName(),
                                                 CUT_CertificateListDlg::CertificateText(cert));
}

// One row per dialog; the dialog issues add theirs.
constexpr std::pair<std::string_view, Factory> kDialogs[] = {
    {"CDlgSetup", MakeSetup},     {"CUserProps", MakeUserProps},
    {"CDlgGroups", MakeGroups},   {"CDlgGroup", MakeGroup},
    {"CDlgPrompt", MakePrompt},   {"CDlgPickUser", MakePickUser},
    {"CDlgVirtual", MakeVirtual}, {"CDlgVirtSettings", MakeVirtSettings},
    // The certificate dialogs.
    {"CDlgCertProps", MakeCertProps},
    {"CDlgPassword", MakePassword},
    {"CDlgCertDelete", MakeCertDelete},
    {"CUT_CertificateListDlg", MakeCertificateList},
    {"CUT_CertRequestWizard", MakeCertRequest},
    {"CUT_CertificateInstallDlg", MakeCertificateInstall},
    {"CDlgCertPath", MakeCertPath},
    {"CDlgCiphers", MakeCiphers},
    {"CertificateView", MakeCertificateView},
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

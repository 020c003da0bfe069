/*
 * Builds a dialog by its class name, filled from the records of a DialogSite, so that it can be
 * shown without the window that normally opens it. MakeDialog() looks the name up in kDialogs and
 * calls the factory there; the factory loads what the dialog needs and returns it to the caller,
 * who owns it. Models and application objects a widget works on live in a base class listed before
 * the widget, so they are built before it and destroyed after it. Several factories load into the
 * site's own records, so the site should outlive the dialogs made from it.
 */
#include "gui/widgets/DialogRegistry.h"

#include <functional>
#include <utility>

#include "app/service/CrashNotice.h"
#include "app/service/CserverApp.h"
#include "app/window/BridgeViews.h"
#include "gui/model/CDlgCertExport.h"
#include "gui/model/CDlgCertPath.h"
#include "gui/model/CDlgCertSSHProps.h"
#include "gui/model/CDlgDomain.h"
#include "gui/model/CDlgPassword.h"
#include "gui/model/CDlgPrompt.h"
#include "gui/model/CDlgSSHFIPS.h"
#include "gui/model/CDlgVirtSettings.h"
#include "gui/model/CUT_CertificateListDlg.h"
#include "gui/model/DialogPrompter.h"
#include "gui/model/SystemActions.h"
#include "gui/widgets/CAboutDlgWidget.h"
#include "gui/widgets/CDlgBanAllowWidget.h"
#include "gui/widgets/CDlgBanListWidget.h"
#include "gui/widgets/CDlgBanOtherWidget.h"
#include "gui/widgets/CDlgBanReverseLookupWidget.h"
#include "gui/widgets/CDlgCertDeleteWidget.h"
#include "gui/widgets/CDlgCertExportWidget.h"
#include "gui/widgets/CDlgCertPathWidget.h"
#include "gui/widgets/CDlgCertPropsWidget.h"
#include "gui/widgets/CDlgCertSSHPropsWidget.h"
#include "gui/widgets/CDlgCiphersWidget.h"
#include "gui/widgets/CDlgDomainAdvConnWidget.h"
#include "gui/widgets/CDlgDomainAdvWidget.h"
#include "gui/widgets/CDlgDomainBanWidget.h"
#include "gui/widgets/CDlgDomainMiscWidget.h"
#include "gui/widgets/CDlgDomainUsersAdvWidget.h"
#include "gui/widgets/CDlgDomainWidget.h"
#include "gui/widgets/CDlgFTPSettingsWidget.h"
#include "gui/widgets/CDlgGenCertsWidget.h"
#include "gui/widgets/CDlgGlobalMiscWidget.h"
#include "gui/widgets/CDlgGlobalWidget.h"
#include "gui/widgets/CDlgGroupWidget.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CDlgHttpsSettingsWidget.h"
#include "gui/widgets/CDlgKeyOptsWidget.h"
#include "gui/widgets/CDlgLogOptWidget.h"
#include "gui/widgets/CDlgLoggingWidget.h"
#include "gui/widgets/CDlgNotificationsWidget.h"
#include "gui/widgets/CDlgNotifySelectWidget.h"
#include "gui/widgets/CDlgNotifyWidget.h"
#include "gui/widgets/CDlgODBCWidget.h"
#include "gui/widgets/CDlgPasswordWidget.h"
#include "gui/widgets/CDlgPickUserWidget.h"
#include "gui/widgets/CDlgPromptWidget.h"
#include "gui/widgets/CDlgReportsWidget.h"
#include "gui/widgets/CDlgSSHAlgorithmSelectWidget.h"
#include "gui/widgets/CDlgSSHAlgorithmsWidget.h"
#include "gui/widgets/CDlgSSHFIPSWidget.h"
#include "gui/widgets/CDlgSSHhostkeyWidget.h"
#include "gui/widgets/CDlgServerDumpWidget.h"
#include "gui/widgets/CDlgServerRestartWidget.h"
#include "gui/widgets/CDlgServiceWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/CDlgSplashWidget.h"
#include "gui/widgets/CDlgVirtSettingsWidget.h"
#include "gui/widgets/CDlgVirtualWidget.h"
#include "gui/widgets/CUT_CertRequestWizardWidget.h"
#include "gui/widgets/CUT_CertificateInstallDlgWidget.h"
#include "gui/widgets/CUT_CertificateListDlgWidget.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "gui/widgets/CertificateViewWidget.h"
#include "gui/widgets/CserverDlgWidget.h"
#include "gui/widgets/DesktopTextViewer.h"
#include "gui/widgets/MainWindowDialogs.h"
#include "net/CertificateFolders.h"
#include "platform/CrashReport.h"
#include "records/CSNotification.h"
#include "store/CRegFuncSrvr.h"

namespace {

using Factory = std::unique_ptr<QDialog> (*)(DialogSite&);

// The values of a dialog shown on its own, made before the dialog (a base before the widget).
template <class Model>
struct Held {
  // C++ builds bases in the order they are listed and destroys them in reverse, so any reference
  // the widget keeps to this value stays valid through the widget's destructor. As an ordinary
  // member of the derived class it would be built after the widget, too late to be passed to it.
  // Derived classes must therefore list Held first.
  Model held;
};

// The question Setup asks before deleting users.
class PromptShot : private Held<CDlgPrompt>, public CDlgPromptWidget {
public:
  // The outer braces fill Held, the inner ones the CDlgPrompt in it.
  PromptShot() : Held<CDlgPrompt>{{"Delete selected user(s)?", 0}}, CDlgPromptWidget(held) {}
};

std::unique_ptr<QDialog> MakeSetup(DialogSite& site) {
  // Nothing here waits for word from Setup, so the callback is an empty function, which the widget
  // must accept.
  return std::make_unique<CDlgSetupWidget>(site.store, site.prompter, std::function<void()>());
}

std::unique_ptr<QDialog> MakeUserProps(DialogSite& site) {
  // The ids are set before the load, as the record carries the key to look for. They also serve
  // when nothing is loaded: a new user already has the site's domain.
  site.user.id = site.userId;
  site.user.domainId = static_cast<int32_t>(site.domainId);
  // Id 0 stands for a new user and skips the store. The last argument is true for a new user, so
  // both id 0 and an id that the store can't load open the dialog in that mode.
  const bool found = site.userId != 0 && site.store.LoadUser(site.user);
  return std::make_unique<CUserPropsWidget>(site.store, site.prompter, site.user, !found);
}

std::unique_ptr<QDialog> MakeGroups(DialogSite& site) {
  return std::make_unique<CDlgGroupsWidget>(site.store, site.prompter);
}

// The first group of the site, or a new one.
std::unique_ptr<QDialog> MakeGroup(DialogSite& site) {
  // With the ids 4 and 9 the dialog shows group 4; with none the id is 0 and nothing is loaded.
  // The result of the load is ignored, so the dialog opens even if it fails, on whatever
  // site.group then holds.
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
  // Domain id 0 skips the store, and a failed load is ignored; the dialog then opens on the paths
  // site.domain already has. It is given the list inside the site's record, not one made here.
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

// The access rules and bans: the shared rules with no servers to reload; the other options on the
// rules of the site; the server bans of an application without servers, not yet asked for.
std::unique_ptr<QDialog> MakeBanAllow(DialogSite& site) {
  return std::make_unique<CDlgBanAllowWidget>(site.store, site.prompter, nullptr,
                                              CDlgBanAllow::Reloader{}, BanListOpener());
}

// Plays the part of Held for the rules, which the widget's constructor takes as its first
// argument.
struct BanRules {
  CDlgBanAllow rules;
};

class BanOtherShot : private BanRules, public CDlgBanOtherWidget {
public:
  // The rules are built from the same store and prompter that the widget gets, so both work on the
  // same records.
  explicit BanOtherShot(DialogSite& site)
      : BanRules{CDlgBanAllow(site.store, site.prompter)},
        CDlgBanOtherWidget(rules, site.store, site.prompter, BanListOpener()) {}
};

std::unique_ptr<QDialog> MakeBanOther(DialogSite& site) {
  return std::make_unique<BanOtherShot>(site);
}

// An application object made from an empty command line, and the bridge the ban list is given
// along with it. Both must exist before the widget and outlast it, which the base order of
// BanListShot ensures.
struct BanServers {
  CserverApp app{CommandLine{}};
  BridgeViews bridge;
};

class BanListShot : private BanServers, public CDlgBanListWidget {
public:
  explicit BanListShot(DialogPrompter& prompter)
      : CDlgBanListWidget(CDlgBanList::kServerBans, app, bridge, prompter) {}
};

std::unique_ptr<QDialog> MakeBanList(DialogSite& site) {
  return std::make_unique<BanListShot>(site.prompter);
}

std::unique_ptr<QDialog> MakeBanReverseLookup(DialogSite& site) {
  return std::make_unique<CDlgBanReverseLookupWidget>(site.store, site.prompter);
}

// ---- Global settings, service, restart, about and splash

std::unique_ptr<QDialog> MakeGlobal(DialogSite& site) {
  return std::make_unique<CDlgGlobalWidget>(site.store, site.prompter);
}

std::unique_ptr<QDialog> MakeGlobalMisc(DialogSite& site) {
  return std::make_unique<CDlgGlobalMiscWidget>(site.store, site.prompter);
}

std::unique_ptr<QDialog> MakeODBC(DialogSite& site) {
  return std::make_unique<CDlgODBCWidget>(site.store, site.prompter);
}

std::unique_ptr<QDialog> MakeServerRestart(DialogSite& site) {
  return std::make_unique<CDlgServerRestartWidget>(site.store, site.prompter);
}

class ServiceShot : private Held<CUService>, public CDlgServiceWidget {
public:
  // The service object is made from the site's prompter and store first, then handed to the widget
  // as `held`.
  explicit ServiceShot(DialogSite& site)
      : Held<CUService>{CUService(site.prompter, site.store)},
        CDlgServiceWidget(site.store, site.prompter, held) {}
};

std::unique_ptr<QDialog> MakeService(DialogSite& site) {
  return std::make_unique<ServiceShot>(site);
}

// The crash notice as the main window's crash shows it; nothing is started or rebooted.
class ServerDumpShot : private Held<CUService>,
                       private Held<LocalSystemActions>,
                       public CDlgServerDumpWidget {
public:
  // Two bases each have a member called `held`, so the bare name would be ambiguous and each use
  // names its base. CrashNoticeText() gets the folder of the crash report, not the report's own
  // path.
  explicit ServerDumpShot(DialogSite& site)
      : Held<CUService>{CUService(site.prompter, site.store)},
        Held<LocalSystemActions>{LocalSystemActions({})},
        CDlgServerDumpWidget(
            site.store, site.prompter, Held<CUService>::held, Held<LocalSystemActions>::held,
            CrashNoticeText(platform::CrashReportPath().parent_path()), "Critical Error - Main") {
    // Runs once the widget is complete and before the caller gets it, so the dialog stays as it is
    // while it is shown.
    StopTimer();
  }
};

std::unique_ptr<QDialog> MakeServerDump(DialogSite& site) {
  return std::make_unique<ServerDumpShot>(site);
}

std::unique_ptr<QDialog> MakeAbout(DialogSite&) {
  return std::make_unique<CAboutDlgWidget>();
}

std::unique_ptr<QDialog> MakeSplash(DialogSite&) {
  // Kept under its own type because StopTimer() is called on it before it is returned as a plain
  // QDialog. With the timer stopped, the splash stays until the caller closes it.
  auto splash = std::make_unique<CDlgSplashWidget>(3);
  splash->StopTimer();
  return splash;
}

// ---- Domain properties and its sub-dialogs, on the site's domain (a new one when it has none).

const CSDomain& SiteDomain(DialogSite& site) {
  // Loads into the site's own record and returns a reference to it, so every call reads the store
  // again and overwrites what an earlier dialog left there. Callers may use the returned reference
  // or site.domain afterwards; they are the same object.
  site.domain.id = site.domainId;
  // Id 0 is decided without asking the store. An id the store can't load takes the same path, so
  // callers get a usable new domain instead of an error.
  if (site.domainId == 0 || !site.store.LoadDomain(site.domain)) {
    site.domain.Init();
    // Set after Init(), which could otherwise overwrite it.
    site.domain.ipv4Only = 1;
  }
  return site.domain;
}

// The model takes its id from the site and its other values from the record, so a new domain keeps
// id 0 even though SiteDomain() has filled in a record for it. The certificate folder is the
// application's default one.
CDlgDomain LoadedDomain(DialogSite& site) {
  CDlgDomain model(site.store, site.prompter, CserverApp::DefaultCertFolder());
  model.domainId = site.domainId;
  model.LoadFromRecord(SiteDomain(site));
  return model;
}

class DomainShot : private Held<CDlgDomain>, public CDlgDomainWidget {
public:
  // LoadedDomain() returns the finished model straight into Held, so it is fully loaded before the
  // widget's constructor reads it.
  explicit DomainShot(DialogSite& site)
      : Held<CDlgDomain>{LoadedDomain(site)}, CDlgDomainWidget(held, site.store, site.prompter) {}
};

// Makes the model of one sub-dialog from the site's domain. The model needs a default constructor,
// and either a Load() that takes a const CSDomain or a `bypass` member; a type with neither
// doesn't compile.
template <class Model>
Model LoadedPart(DialogSite& site) {
  Model model;
  // The choice is made at compile time for each Model. The expression in `requires` is just
  // checked for validity and not run, so the loading happens in the chosen branch alone, where
  // SiteDomain() first fills the record.
  if constexpr (requires { model.Load(site.domain); }) {
    model.Load(SiteDomain(site));
  } else {
    model.bypass = SiteDomain(site).keyBypassOption;
  }
  return model;
}

// Joins any model that LoadedPart() can fill with the widget that shows it, provided the widget's
// constructor takes the model and a prompter. A widget with other arguments needs a class of its
// own, as DomainAdvShot shows.
template <class Model, class Widget>
class DomainPartShot : private Held<Model>, public Widget {
public:
  // Held<Model> depends on a template parameter, so its member isn't found by the bare name;
  // `this->` delays the lookup until Model is known.
  explicit DomainPartShot(DialogSite& site)
      : Held<Model>{LoadedPart<Model>(site)}, Widget(this->held, site.prompter) {}
};

// Stands apart from DomainPartShot because this widget also takes the store and a fourth argument,
// left empty here.
class DomainAdvShot : private Held<CDlgDomainAdv>, public CDlgDomainAdvWidget {
public:
  explicit DomainAdvShot(DialogSite& site)
      : Held<CDlgDomainAdv>{LoadedPart<CDlgDomainAdv>(site)},
        CDlgDomainAdvWidget(held, site.store, site.prompter, {}) {}
};

// Turns a class built from a DialogSite into a function that fits Factory. Each Shot named in
// kDialogs gives a function of its own, so a new dialog of this kind needs a table row and no
// factory.
template <class Shot>
std::unique_ptr<QDialog> MakeShot(DialogSite& site) {
  return std::make_unique<Shot>(site);
}

// Notifications, logging options and reports.
std::unique_ptr<QDialog> MakeNotifications(DialogSite& site) {
  return std::make_unique<CDlgNotificationsWidget>(site.store, site.prompter);
}

// A dialog on values made before it (the values a base before the widget).
template <class Model, class Widget>
class ShotOf : private Held<Model>, public Widget {
public:
  // Takes the model by value and moves it into the base, so a factory can prepare a local model
  // and give it up. The widget is then built on `held`, never on the emptied parameter.
  ShotOf(Model model, DialogPrompter& prompter)
      : Held<Model>{std::move(model)}, Widget(this->held, prompter) {}
};

// The first notification of the site, or a new one.
std::unique_ptr<QDialog> MakeNotify(DialogSite& site) {
  // Works like MakeGroup(): the first id wins, and an empty list gives id 0, which skips the
  // store. A failed load is ignored here too, and the dialog opens on the record as it then is.
  const std::vector<long> ids = site.store.RecordIds("Notification");
  CSNotification record;
  record.id = ids.empty() ? 0 : static_cast<int32_t>(ids.front());
  if (record.id != 0) (void)site.store.LoadNotification(record);
  CDlgNotify notify;
  // Load() runs for a new record as well, so the dialog gets its values by the same path in both
  // cases. The record ends with this function; only `notify` goes on into the dialog.
  notify.Load(record);
  return std::make_unique<ShotOf<CDlgNotify, CDlgNotifyWidget>>(std::move(notify), site.prompter);
}

std::unique_ptr<QDialog> MakeNotifySelect(DialogSite& site) {
  return std::make_unique<CDlgNotifySelectWidget>(site.store, site.prompter);
}

// The system log's options, as the global settings open them.
std::unique_ptr<QDialog> MakeLogging(DialogSite& site) {
  // The limit for the template's length is fixed when the model is made, before the system log's
  // options are loaded into it.
  CDlgLogging logging(CDlgLogging::kMaxSystemTemplateChars);
  logging.LoadSystemLog(site.store);
  return std::make_unique<ShotOf<CDlgLogging, CDlgLoggingWidget>>(std::move(logging),
                                                                  site.prompter);
}

// The domain's logging options.
std::unique_ptr<QDialog> MakeLogOpt(DialogSite& site) {
  // Unlike SiteDomain(), this doesn't call Init() when there is no domain or the load fails: the
  // options then come from site.domain as it stands.
  site.domain.id = site.domainId;
  if (site.domainId != 0) (void)site.store.LoadDomain(site.domain);
  CDlgLogOpt options;
  options.Load(site.domain);
  return std::make_unique<ShotOf<CDlgLogOpt, CDlgLogOptWidget>>(std::move(options), site.prompter);
}

std::unique_ptr<QDialog> MakeReports(DialogSite& site) {
  return std::make_unique<CDlgReportsWidget>(site.store, site.prompter);
}

// The main window (CserverDlg), idle, on an application object of its own for the site.
struct HeldApp {
  // Members are initialised before a constructor's body runs, so `app` is complete here even
  // though it is declared below. The site is thus open before the main window's constructor starts
  // its model on the application.
  HeldApp() { app.OpenSite(); }
  CserverApp app{CommandLine{}};
};

class MainWindowShot : private HeldApp, public CserverDlgWidget {
public:
  // False for starting at once means no click on Start is queued, so the window opens idle. The
  // base order matters at the end too: the window's destructor still calls its model's OnQuit(),
  // and the application must exist until that is done.
  explicit MainWindowShot(DialogPrompter& prompter)
      : CserverDlgWidget(app, prompter, MakeMainWindowDialogs(app, prompter), false) {}
};

std::unique_ptr<QDialog> MakeMainWindow(DialogSite& site) {
  return std::make_unique<MainWindowShot>(site.prompter);
}

// The certificate dialogs, on the application's default certificate folder.

// The application object and a viewer, made before the dialog.
struct CertificateSite {
  // The list and request dialogs below are given the viewer, the properties dialog the
  // application. Keeping both in one type lets the three share it through Held.
  CserverApp app{CommandLine{}};
  DesktopTextViewer viewer;
};

// The domain's subject and password.
class CertPropsShot : private Held<CertificateSite>, public CDlgCertPropsWidget {
public:
  // `held` is built by default, as it needs nothing from the site; the domain comes in separately
  // from the factory.
  CertPropsShot(DialogPrompter& prompter, const CSDomain& domain)
      : CDlgCertPropsWidget(prompter, held.app, domain) {}
};

std::unique_ptr<QDialog> MakeCertProps(DialogSite& site) {
  // With id 0, or after a failed load, the dialog gets site.domain as it stands, without the
  // Init() that SiteDomain() would run.
  site.domain.id = site.domainId;
  if (site.domainId != 0) (void)site.store.LoadDomain(site.domain);
  return std::make_unique<CertPropsShot>(site.prompter, site.domain);
}

class PasswordShot : private Held<CDlgPassword>, public CDlgPasswordWidget {
public:
  // Held isn't named in the list, so the model is made with its default values before the widget
  // receives it.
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
  // The certificate folder comes from a static function, so it doesn't depend on the application
  // object in `held`.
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
  // The folder is turned into a string for the model's first field; the outer braces belong to
  // Held, the inner ones to CDlgCertPath.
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
  // Neither result is checked, so the dialog opens even when the store can't be read or has no
  // first certificate. The store and the certificate may end with this function, because
  // CertificateViewWidget copies both strings into its own controls.
  CUT_CertificateStore store;
  CUT_Certificate cert;
  (void)store.LoadCertificates();
  (void)store.CertificateAt(0, cert);
  return std::make_unique<CertificateViewWidget>(cert.SubjectDisplayName(),
                                                 CUT_CertificateListDlg::CertificateText(cert));
}

// ---- SSH settings and key dialogs: the settings and the algorithm lists of the site's domain
// with their pickers, the key size, FIPS and export dialogs as the settings open them, and the
// key pair generator.

std::unique_ptr<QDialog> MakeSshHostKey(DialogSite& site) {
  (void)SiteDomain(site);
  // SiteDomain() returns a const reference, so it is called just to fill the record, and the
  // widget gets site.domain itself. A later dialog made from the same site loads into that same
  // record.
  return std::make_unique<CDlgSSHhostkeyWidget>(site.store, site.prompter, site.domain);
}

class CertSshPropsShot : private Held<CDlgCertSSHProps>, public CDlgCertSSHPropsWidget {
public:
  // The braces fill the model's fields in the order they are declared, so reordering the fields of
  // CDlgCertSSHProps would change what is shown here or break the build.
  CertSshPropsShot() : Held<CDlgCertSSHProps>{{"Bits", "2048", 0}}, CDlgCertSSHPropsWidget(held) {}
};

class SshFipsShot : private Held<CDlgSSHFIPS>, public CDlgSSHFIPSWidget {
public:
  // The inner braces set the model's first field to 1; any further fields keep their defaults.
  SshFipsShot() : Held<CDlgSSHFIPS>{{1}}, CDlgSSHFIPSWidget(held) {}
};

// The counterpart of MakeShot() for classes that need nothing from the site. The unused parameter
// stays so that the function still fits Factory.
template <class Shot>
std::unique_ptr<QDialog> MakePlainShot(DialogSite&) {
  return std::make_unique<Shot>();
}

std::unique_ptr<QDialog> MakeCertExport(DialogSite& site) {
  // The dialog starts from a model with default values, made in place and moved into ShotOf.
  return std::make_unique<ShotOf<CDlgCertExport, CDlgCertExportWidget>>(CDlgCertExport{},
                                                                        site.prompter);
}

// The list is a template argument because Factory is a plain function pointer and can't carry a
// value along. Each list therefore gets its own function: kKex and kMac share this code but are
// two entries in kDialogs.
template <SshAlgorithmList list>
std::unique_ptr<QDialog> MakeSshAlgorithms(DialogSite& site) {
  (void)SiteDomain(site);
  const SshAlgorithmKind& kind = SshAlgorithmKindOf(list);
  // domainCode is a pointer to a member of CSDomain, so `site.domain.*kind.domainCode` picks the
  // field in which the domain keeps this list's setting. One function thus serves every list
  // without a switch. The field must be read after SiteDomain() has loaded the record.
  return std::make_unique<CDlgSSHAlgorithmsWidget>(kind, site.prompter,
                                                   site.domain.*kind.domainCode);
}

// The picker needs just the kind of list, not the domain, so the site goes unused and nothing is
// loaded.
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
    // Access rules and bans: CDlgBanAllow, CDlgBanOther, CDlgBanList, CDlgBanReverseLookup.
    {"CDlgBanAllow", MakeBanAllow},
    {"CDlgBanOther", MakeBanOther},
    {"CDlgBanList", MakeBanList},
    {"CDlgBanReverseLookup", MakeBanReverseLookup},
    // Global settings, service, restart, about and splash.
    {"CDlgGlobal", MakeGlobal},
    {"CDlgGlobalMisc", MakeGlobalMisc},
    {"CDlgODBC", MakeODBC},
    {"CDlgService", MakeService},
    {"CDlgServerRestart", MakeServerRestart},
    {"CDlgServerDump", MakeServerDump},
    {"CAboutDlg", MakeAbout},
    {"CDlgSplash", MakeSplash},
    // Domain properties and its sub-dialogs.
    {"CDlgDomain", MakeShot<DomainShot>},
    {"CDlgFTPSettings", MakeShot<DomainPartShot<CDlgFTPSettings, CDlgFTPSettingsWidget>>},
    {"CDlgHttpsSettings", MakeShot<DomainPartShot<CDlgHttpsSettings, CDlgHttpsSettingsWidget>>},
    {"CDlgDomainMisc", MakeShot<DomainPartShot<CDlgDomainMisc, CDlgDomainMiscWidget>>},
    {"CDlgDomainBan", MakeShot<DomainPartShot<CDlgDomainBan, CDlgDomainBanWidget>>},
    {"CDlgDomainAdvConn", MakeShot<DomainPartShot<CDlgDomainAdvConn, CDlgDomainAdvConnWidget>>},
    {"CDlgDomainUsersAdv", MakeShot<DomainPartShot<CDlgDomainUsersAdv, CDlgDomainUsersAdvWidget>>},
    {"CDlgKeyOpts", MakeShot<DomainPartShot<CDlgKeyOpts, CDlgKeyOptsWidget>>},
    {"CDlgDomainAdv", MakeShot<DomainAdvShot>},
    // Notifications, logging options and reports.
    {"CDlgNotifications", MakeNotifications},
    {"CDlgNotify", MakeNotify},
    {"CDlgNotifySelect", MakeNotifySelect},
    {"CDlgLogging", MakeLogging},
    {"CDlgLogOpt", MakeLogOpt},
    {"CDlgReports", MakeReports},
    // The main window.
    {"CserverDlg", MakeMainWindow},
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
    // SSH settings and key dialogs: CDlgSSHhostkey, CDlgCertSSHProps, CDlgSSHFIPS,
    // CDlgCertExport, the algorithm lists with their pickers, CDlgGenCerts.
    {"CDlgSSHhostkey", MakeSshHostKey},
    {"CDlgCertSSHProps", MakePlainShot<CertSshPropsShot>},
    {"CDlgSSHFIPS", MakePlainShot<SshFipsShot>},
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

// The name must match exactly, including case: "CDlgSetup" is found, "cdlgsetup" gives null, so
// callers must test the result. The table is searched from the top, so if a name stood in it twice
// the first row would win. Building a dialog may overwrite the site's user, group or domain
// record, which matters when several dialogs made from one site are open together.
std::unique_ptr<QDialog> MakeDialog(std::string_view className, DialogSite& site) {
  for (const auto& [name, factory] : kDialogs) {
    if (name == className) return factory(site);
  }
  return nullptr;
}

// Gives the names in table order, starting with "CDlgSetup", each of them one that MakeDialog()
// knows. The views point at string literals, so they stay valid for as long as the program runs.
std::vector<std::string_view> DialogNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : kDialogs) names.push_back(entry.first);
  return names;
}

/*
 * Builds the set of functions through which the main window opens its dialogs. Nothing is opened
 * here: a dialog is made when its function is called and is gone when that call returns, so no
 * dialog state carries over between openings. The functions hold references to the application and
 * the prompter, which must both outlive the returned set.
 */
#include "gui/widgets/MainWindowDialogs.h"

#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>

#include "app/service/CserverApp.h"
#include "app/window/BridgeViews.h"
#include "gui/model/CDlgDomain.h"
#include "gui/model/CDlgGlobal.h"
#include "gui/widgets/CAboutDlgWidget.h"
#include "gui/widgets/CDlgBanAllowWidget.h"
#include "gui/widgets/CDlgDomainWidget.h"
#include "gui/widgets/CDlgGlobalWidget.h"
#include "gui/widgets/CDlgServiceWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/CertificateDialogs.h"

namespace {

// The domain dialog's certificate buttons, on the application's certificate folder.
void GiveCertificateDialogs(CDlgDomainWidget& dialog, CserverApp& app, DialogPrompter& prompter) {
  // The callbacks are stored in the dialog's own model and refer back to the dialog, which is also
  // the parent of what they open. They must not be called once it is gone.
  dialog.Model().SetCertificatePicker([&dialog, &app, &prompter]() -> std::optional<std::string> {
    return RunCertificateSelect(&dialog, prompter, app.CertFolder());
  });
  dialog.Model().SetCertPropsEditor([&dialog, &app, &prompter](CSDomain& domain) {
    return RunDomainCertProps(&dialog, prompter, app, domain);
  });
}

}  // namespace

MainWindowDialogs MakeMainWindowDialogs(CserverApp& app, DialogPrompter& prompter) {
  MainWindowDialogs dialogs;
  dialogs.setup = [&app, &prompter](QWidget* parent) {
    CDlgSetupWidget dialog(
        app.Store(), prompter, [&app] { app.BackupConfig(); }, parent);
    dialog.SetCertFolder(app.CertFolder());
    // Domain dialogs don't exist yet at this point, so the setup dialog gets a function to apply
    // to them instead.
    dialog.SetDomainDialogSetup([&app, &prompter](CDlgDomainWidget& domainDialog) {
      GiveCertificateDialogs(domainDialog, app, prompter);
    });
    (void)dialog.exec();
  };
  dialogs.accessRules = [&app, &prompter](QWidget* parent) {
    BridgeViews bridge;  // maps the service's regions when a ban list needs them
    RunAccessRules(parent, app, bridge, prompter);
  };
  dialogs.globalSettings = [&app, &prompter](QWidget* parent) {
    CDlgGlobalWidget dialog(app.Store(), prompter, parent);
    dialog.SetOpener(CDlgGlobal::Dialog::kCertificates, [&dialog, &app, &prompter] {
      return RunCertificateBrowser(&dialog, prompter, app.CertFolder());
    });
    // The first function edits a folder passed by reference; the pair after it reads and stores
    // the application's certificate folder. The folder is read when asked for, not captured now.
    dialog.SetCertPathEditor(
        [&dialog, &prompter](std::string& folder) {
          return RunCertPath(&dialog, prompter, folder);
        },
        {[&app] { return app.CertFolder().string(); },
         [&app](const std::string& folder) { app.SetCertDirectory(folder); }});
    (void)dialog.exec();
  };
  dialogs.about = [](QWidget* parent) { RunAbout(parent); };
  dialogs.service = [&app, &prompter](QWidget* parent) {
    CDlgServiceWidget dialog(app.Store(), prompter, app.Service(), parent);
    // Any way of closing other than OK gives false.
    return dialog.exec() == QDialog::Accepted;
  };
  return dialogs;
}

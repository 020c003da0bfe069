#include "gui/widgets/MainWindowDialogs.h"

#include "app/CserverApp.h"
#include "gui/widgets/CDlgSetupWidget.h"

MainWindowDialogs MakeMainWindowDialogs(CserverApp& app, DialogPrompter& prompter) {
  MainWindowDialogs dialogs;
  dialogs.setup = [&app, &prompter](QWidget* parent) {
    CDlgSetupWidget dialog(
        app.Store(), prompter, [&app] { app.BackupConfig(); }, parent);
    (void)dialog.exec();
  };
  return dialogs;
}

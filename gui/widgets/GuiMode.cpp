#include "gui/widgets/GuiMode.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/admin/InstanceBus.h"
#include "app/service/CrashNotice.h"
#include "app/service/CserverApp.h"
#include "gui/model/SystemActions.h"
#include "gui/widgets/CDlgServerDumpNotice.h"
#include "gui/widgets/CDlgServerDumpWidget.h"
#include "gui/widgets/CDlgSplashWidget.h"
#include "gui/widgets/CserverDlgWidget.h"
#include "gui/widgets/GuiDisplay.h"
#include "gui/widgets/MainWindowDialogs.h"
#include "gui/widgets/QtPrompter.h"
#include "gui/widgets/QtText.h"
#include "platform/CrashReport.h"
#include "platform/DisplayPlatform.h"
#include "platform/StopSignal.h"

namespace {

constexpr const char* kProgram = "kestftpserver";
constexpr const char* kGuardLocation = "Exception - CMain";
constexpr std::string_view kCrashTitle = "Critical Error - Main";
constexpr int kSplashSeconds = 2;

// Routes the application's prompts and crash notices to the GUI while it lives.
class GuiRouting {
public:
  GuiRouting(CserverApp& app, Prompter& prompter, CrashNoticeWindow& notice) : app_(app) {
    app_.RoutePrompts(&prompter);
    app_.SetCrashNoticeWindow(&notice);
  }
  ~GuiRouting() {
    app_.SetCrashNoticeWindow(nullptr);
    app_.RoutePrompts(nullptr);
  }
  GuiRouting(const GuiRouting&) = delete;
  GuiRouting& operator=(const GuiRouting&) = delete;

private:
  CserverApp& app_;
};

// The window's loop; a C++ exception that reaches it is reported and noticed, and ends it.
int RunMainWindowGuarded(CserverApp& app, CserverDlgWidget& window) {
  const platform::CrashGuard guard(kGuardLocation);
  try {
    window.show();
    (void)window.exec();
  } catch (const std::exception& e) {
    (void)platform::WriteCrashReport(kGuardLocation, e.what());
    app.ShowCrashNotice(kCrashTitle);
    QCoreApplication::processEvents();  // the notice is queued; the window's loop has ended
  }
  return kExitDone;
}

// The notice of a GUI-mode process that a fatal signal ended: the countdown dialog, whose
// restart starts the window again.
int RunCrashNotice(CserverApp& app) {
  QtPrompter prompter;
  app.RoutePrompts(&prompter);
  LocalSystemActions actions([] { QCoreApplication::quit(); });
  {
    CDlgServerDumpWidget dialog(app.Store(), prompter, app.Service(), actions,
                                CrashNoticeText(platform::CrashReportPath().parent_path()),
                                std::string(kCrashTitle));
    (void)dialog.exec();
  }
  app.RoutePrompts(nullptr);
  return kExitDone;
}

}  // namespace

int RunGuiMode(CserverApp& app, AppSwitch mode) {
  if (!DisplayNamedOrSay(kProgram, "the main window",
                         "Start it in a desktop session or over \"ssh -X\"; to run the\n"
                         "servers without a window, use the service host (kestsvc).")) {
    return kExitFailed;
  }
  platform::GuiArguments arguments(kProgram);
  QApplication application(arguments.Count(), arguments.Values());
  if (!DisplayReachedOrSay(kProgram)) return kExitFailed;
  QApplication::setApplicationName(ToQ(CserverDlg::kTitle));
  QApplication::setQuitOnLastWindowClosed(false);
  if (mode == AppSwitch::kCrashNotice) {
    app.OpenSite();
    return RunCrashNotice(app);
  }
  platform::RerunAfterFatalSignal("-crashnotice");

  QtPrompter prompter;
  CDlgServerDumpNotice notice(app.Store(), prompter, app.Service());
  const GuiRouting routing(app, prompter, notice);
  // After the routing: a missing configuration file is made only when the user agrees.
  app.OpenSite();
  ShowSplash(kSplashSeconds);
  // Before the window: its core posts the user database's lines.
  CserverDlgWidget window(app, prompter, MakeMainWindowDialogs(app, prompter),
                          mode == AppSwitch::kStart);
  (void)app.Store().InitUserDatabase();

  InstanceBus bus;
  std::optional<QSocketNotifier> busNotifier;
  if (bus.IsOpen()) {
    busNotifier.emplace(bus.Fd(), QSocketNotifier::Read);
    QObject::connect(&*busNotifier, &QSocketNotifier::activated, &window, [&bus, &window] {
      while (const std::optional<InstanceMessage> message = bus.Receive()) {
        if (*message == InstanceMessage::kShow) window.OnShowInstance();
        if (*message == InstanceMessage::kQuit) window.OnQuitInstance();
      }
    });
  }
  const platform::StopSignal stop;
  QSocketNotifier stopNotifier(stop.Fd(), QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, &window, [&stopNotifier, &window] {
    stopNotifier.setEnabled(false);
    window.OnQuitInstance();
  });
  return RunMainWindowGuarded(app, window);
}

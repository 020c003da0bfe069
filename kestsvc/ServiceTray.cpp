/*
 * Shows the service's tray icon from a helper process and passes its stop request back to the
 * host. On the host's side TrayHelper starts this same program with "-tray" and ends it again; in
 * the helper, RunTray finds the host as its parent process and runs the Qt event loop. The menu
 * item calls StopServiceFromTray, so the two processes share only the "run" value and signals.
 */
#include "kestsvc/ServiceTray.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/DisplayPlatform.h"
#include "store/MachineRegistry.h"

namespace {

constexpr int kIconSize = 22;
constexpr int kNoTray = 2;
constexpr int kHelperStopWaitMs = 2000;

// A round badge with a "K".
QIcon TrayIcon() {
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x6f, 0xb2));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, kIconSize - 2, kIconSize - 2);
  painter.setPen(Qt::white);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

int StopServiceFromTray(pid_t hostPid) {
  // The value is cleared before the signal goes out, and stays cleared when the signal fails.
  SetServiceHostRunning(false);
  return ::kill(hostPid, SIGTERM) == 0 ? 0 : errno;
}

bool TrayWanted() {
  // systemd names each service run; a service under it has no desktop.
  const char* invocation = std::getenv("INVOCATION_ID");
  if (invocation != nullptr && *invocation != '\0') return false;
  return platform::DisplayNamed() && !platform::GuiPlatformsToTry().empty();
}

int RunTray() {
  // The icon goes with its host.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const pid_t host = ::getppid();
  // An orphan handed to process 1 has already lost its host, which the death signal requested
  // above would no longer report.
  if (host == 1) return kNoTray;
  platform::GuiArguments arguments("kestsvc");
  QApplication app(arguments.Count(), arguments.Values());
  // The offscreen platform: the display could not be reached.
  if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
      !QSystemTrayIcon::isSystemTrayAvailable()) {
    return kNoTray;
  }
  // The icon is no window, so closing a last window must not end the event loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QSystemTrayIcon icon(TrayIcon());
  QMenu menu;
  QAction* stopItem = menu.addAction(QStringLiteral("Stop Service"));
  stopItem->setObjectName(QStringLiteral("c2"));
  QObject::connect(stopItem, &QAction::triggered, &menu, [host] {
    (void)StopServiceFromTray(host);
    QCoreApplication::quit();
  });
  icon.setContextMenu(&menu);
  icon.show();
  return QApplication::exec();
}

void TrayHelper::Show(bool supervising) {
  if (supervising) {
    if (helper_.Running()) return;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed start is ignored: the host goes on without an icon.
    if (!ec) (void)helper_.Start({self.string(), "-tray"});
    return;
  }
  if (!helper_.Running()) return;
  ::kill(helper_.Pid(), SIGTERM);
  int code = 0;
  // This holds up the calling thread for at most 2000 ms before the helper is killed.
  if (helper_.Wait(kHelperStopWaitMs, code) != platform::ChildProcess::WaitResult::kExited) {
    helper_.KillGroupAndReap();
  }
}

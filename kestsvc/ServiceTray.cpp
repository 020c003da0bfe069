#include "kestsvc/ServiceTray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/MachineRegistry.h"
#include "kestsvc/ServiceHost.h"
#include "platform/DisplayPlatform.h"
#include "platform/StopSignal.h"

namespace {

constexpr int kIconSize = 22;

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

void StopServiceFromTray(platform::StopSignal& stop) {
  SetServiceHostRunning(false);
  stop.Request();
}

bool TrayWanted() {
  // systemd names each service run; a service under it has no desktop.
  const char* invocation = std::getenv("INVOCATION_ID");
  if (invocation != nullptr && *invocation != '\0') return false;
  return platform::DisplayNamed() && !platform::GuiPlatformsToTry().empty();
}

std::optional<int> RunHostWithTray(ServiceHost& host, platform::StopSignal& stop) {
  platform::GuiArguments arguments("kestsvc");
  QApplication app(arguments.Count(), arguments.Values());
  // The offscreen platform: the display could not be reached.
  if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
      !QSystemTrayIcon::isSystemTrayAvailable()) {
    return std::nullopt;
  }
  QApplication::setQuitOnLastWindowClosed(false);

  QSystemTrayIcon icon(TrayIcon());
  QMenu menu;
  QAction* stopItem = menu.addAction(QStringLiteral("Stop Service"));
  stopItem->setObjectName(QStringLiteral("c2"));
  QObject::connect(stopItem, &QAction::triggered, &menu, [&stop] { StopServiceFromTray(stop); });
  icon.setContextMenu(&menu);
  host.SetSupervisingHook([&icon](bool supervising) {
    QMetaObject::invokeMethod(
        &icon,
        [&icon, supervising] {
          icon.setVisible(supervising);
          if (supervising) std::fputs("kestsvc: the tray icon is shown\n", stderr);
        },
        Qt::QueuedConnection);
  });

  int result = 1;
  {
    const std::jthread supervisor([&] {
      result = host.Run();
      QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    (void)QApplication::exec();
  }
  return result;
}

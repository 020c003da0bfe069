#pragma once

#include <sys/types.h>

#include "platform/ChildProcess.h"

// The tray icon of the service host, shown while the host supervises the server, with the one
// menu item "Stop Service". A helper process ("kestsvc -tray") shows it, so that a display that
// goes away (a desktop session that ends) never takes the host with it.

// The menu's "Stop Service": "run" becomes 0 and the host `hostPid` is told to stop (SIGTERM); it
// then stops the server and itself, which stops the service. 0 or the errno of the signal.
int StopServiceFromTray(pid_t hostPid);

// Whether a tray is to be looked for: DISPLAY or WAYLAND_DISPLAY names a display (QT_QPA_PLATFORM
// unset) and the host does not run under systemd.
[[nodiscard]] bool TrayWanted();

// "kestsvc -tray", started by the host: shows the icon until the host ends or the menu stops it.
// 2 when there is no tray or no host.
[[nodiscard]] int RunTray();

// The host's side: the helper runs while the host supervises the server.
class TrayHelper {
public:
  void Show(bool supervising);

private:
  platform::ChildProcess helper_;
};

#pragma once

#include <optional>

class ServiceHost;
namespace platform {
class StopSignal;
}

// The tray icon of the service host: shown while the host supervises the server, with the one
// menu item "Stop Service".

// The menu's "Stop Service": "run" becomes 0 and the supervision ends; the host then stops the
// server and itself, which stops the service.
void StopServiceFromTray(platform::StopSignal& stop);

// Whether a tray is to be looked for: DISPLAY or WAYLAND_DISPLAY names a display (QT_QPA_PLATFORM
// unset) and the host does not run under systemd.
[[nodiscard]] bool TrayWanted();

// Runs `host` on a thread of its own while this thread shows the tray icon; the host's result.
// Nothing, and the host not run, when no tray exists.
[[nodiscard]] std::optional<int> RunHostWithTray(ServiceHost& host, platform::StopSignal& stop);

// kestsvc: the service host of the file server. Runs in the foreground until SIGTERM, SIGINT or
// SIGHUP; "-daemon" starts it again detached from the terminal (own session, output to
// "kestsvc.log" in the data folder). On a desktop with a tray its helper ("-tray") shows a tray
// icon while the server runs.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/TimeScale.h"
#include "kestsvc/ServiceHost.h"
#include "kestsvc/ServiceTray.h"
#include "platform/ChildProcess.h"
#include "platform/GuiLeakSuppressions.h"
#include "platform/SiteFolders.h"
#include "platform/StopSignal.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs(
      "usage: kestsvc [-daemon]\n"
      "Starts the server program (the machine-wide value \"exe\") with -service, starts it\n"
      "again when it ends, and stops it on SIGTERM, SIGINT or SIGHUP. On a desktop with a\n"
      "tray its helper \"kestsvc -tray\" shows a tray icon meanwhile.\n",
      out);
}

// Runs this program again without "-daemon", as a daemon: in a session of its own, its output
// appended to "kestsvc.log" in the data folder. 0 or the errno of the failure.
int StartDaemon() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ec.value();
  return platform::ChildProcess::StartDetached({self.string()},
                                               platform::GetSiteFolders().data / "kestsvc.log");
}

}  // namespace

int main(int argc, char** argv) {
  bool daemon = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-daemon") {
      daemon = true;
    } else if (arg == "-tray" && argc == 2) {
      return RunTray();
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (daemon) {
    const int err = StartDaemon();
    if (err != 0) std::fprintf(stderr, "kestsvc: cannot detach: %s\n", std::strerror(err));
    return err == 0 ? 0 : 1;
  }
  const platform::StopSignal stop;
  std::error_code ec;
  const std::filesystem::path currentFolder = std::filesystem::current_path(ec);
  ServiceHost host(stop, currentFolder, ServiceHostTimes::Scaled(TimeScalePercent()));
  TrayHelper tray;
  if (TrayWanted()) host.SetSupervisingHook([&tray](bool supervising) { tray.Show(supervising); });
  return host.Run();
}

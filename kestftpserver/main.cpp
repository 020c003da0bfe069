// kestftpserver: the file server program. The first argument picks what it does: a command-line
// user operation, "-uninstall", "-service" (the headless process of the service host) or the
// main window (no switch, "-start", or anything the program does not take as a switch).
#include <exception>
#include <string>
#include <utility>

#include "app/service/CserverApp.h"
#include "common/TimeScale.h"
#include "gui/widgets/GuiMode.h"
#include "platform/Allocator.h"
#include "platform/CrashReport.h"
#include "platform/GuiLeakSuppressions.h"

int main(int argc, char** argv) {
  platform::BoundAllocatorArenas();
  CommandLine line;
  for (int i = 1; i < argc; ++i) line.args.emplace_back(argv[i]);
  (void)platform::InstallCrashHandlers();
  const platform::CrashGuard guard("main");
  try {
    CserverApp app(std::move(line), {}, ServiceTimes::Scaled(TimeScalePercent()));
    app.SetMainWindowRunner(RunGuiMode);
    return app.Run();
  } catch (const std::exception& e) {
    (void)platform::WriteCrashReport("main", e.what());
    return 1;
  }
}

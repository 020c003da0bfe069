// A stand-in for the server program in the service host's tests. Started with "-service", it
// notes its process id in "fake-server.pids" of KEST_HOME, writes "sttm" and runs while the
// machine-wide value "run" is 1. FAKE_SERVER_MODE=stubborn makes it ignore SIGTERM and "run".
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2 || std::string_view(argv[1]) != "-service") return 3;
  const char* mode = std::getenv("FAKE_SERVER_MODE");
  const bool stubborn = mode != nullptr && std::string_view(mode) == "stubborn";
  if (stubborn) ::signal(SIGTERM, SIG_IGN);

  const auto pids = platform::GetSiteFolders().data / "fake-server.pids";
  if (std::FILE* out = std::fopen(pids.c_str(), "a")) {
    std::fprintf(out, "%ld\n", static_cast<long>(::getpid()));
    std::fclose(out);
  }
  (void)WriteMachineDword(machine::kGlobal, "sttm", static_cast<uint32_t>(std::time(nullptr)));
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!stubborn && ReadMachineDword(machine::kGlobal, machine::kServiceRun) == 0) return 0;
  }
}

// kestsvc: the service host of the file server. Runs in the foreground until SIGTERM, SIGINT or
// SIGHUP; with "-daemon" it first detaches from the terminal (own session, output to
// "kestsvc.log" in the data folder).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/TimeScale.h"
#include "kestsvc/ServiceHost.h"
#include "platform/SiteFolders.h"
#include "platform/StopSignal.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs("usage: kestsvc [-daemon]\n"
             "Starts the server program (the machine-wide value \"exe\") with -service, starts it\n"
             "again when it ends, and stops it on SIGTERM, SIGINT or SIGHUP.\n",
             out);
}

// Detaches into a new session; the caller continues in the grandchild. False when it failed.
bool Daemonize() {
  const pid_t first = ::fork();
  if (first < 0) return false;
  if (first > 0) ::_exit(0);
  if (::setsid() < 0) return false;
  const pid_t second = ::fork();
  if (second < 0) return false;
  if (second > 0) ::_exit(0);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::filesystem::path log = platform::GetSiteFolders().data / "kestsvc.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) return false;
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::close(in);
  ::close(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool daemon = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-daemon") {
      daemon = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (daemon && !Daemonize()) {
    std::fprintf(stderr, "kestsvc: cannot detach: %s\n", std::strerror(errno));
    return 1;
  }
  const platform::StopSignal stop;
  std::error_code ec;
  const std::filesystem::path currentFolder = std::filesystem::current_path(ec);
  ServiceHost host(stop, currentFolder, ServiceHostTimes::Scaled(TimeScalePercent()));
  return host.Run();
}

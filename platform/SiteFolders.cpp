/*
 * Picks a site's data and runtime folders from the environment and the effective user, creates
 * them when missing and adds the running executable's folder.
 */
#include "platform/SiteFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// A folder that exists keeps its mode: the service may have given it to the administrators'
// group.
void CreateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // create_directories returns true just when it made the folder, so an existing one skips the
  // chmod.
  if (std::filesystem::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe.parent_path();
}

}  // namespace

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
    return found->pw_dir;
  return "/tmp";
}

SiteFolders GetSiteFolders() {
  SiteFolders f;
  // An empty value counts as unset; KEST_HOME=/srv/a gives /srv/a and /srv/a/run.
  if (const char* home = std::getenv("KEST_HOME"); home && *home) {
    f.data = home;
    f.runtime = f.data / "run";
  } else if (::geteuid() == 0) {
    f.data = "/var/lib/kest";
    f.runtime = "/run/kest";
  } else {
    f.data = HomeFolder() / ".local/share/kest";
    const char* xdgRun = std::getenv("XDG_RUNTIME_DIR");
    f.runtime = (xdgRun && *xdgRun) ? std::filesystem::path(xdgRun) / "kest" : f.data / "run";
  }
  // Data comes first: the runtime folder may lie in it, and making that first would create data as
  // a mere parent, without mode 0700.
  CreateFolder(f.data);
  CreateFolder(f.runtime);
  f.program = ProgramFolder();
  return f;
}

}  // namespace platform

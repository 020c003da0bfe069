/*
 * Builds systemd units for service records, installs them and takes them away. GetServiceUnitPlace
 * serves both directions: the effective user and the environment choose folder and manager, so
 * installing and removing must run under the same ones to meet at one file. Installing writes the
 * file, reloads systemd and then enables or disables the unit; removing disables it while the file
 * still exists, deletes it and reloads. Failures travel up as text, and an empty string means
 * success.
 */
#include "app/admin/ServiceUnit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/SystemInfo.h"
#include "platform/AccountIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/SiteFolders.h"

namespace {

constexpr const char* kSystemUnitFolder = "/etc/systemd/system";
constexpr int kSystemctlWaitMs = 60000;
constexpr mode_t kUnitMode = 0644;

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset, so the callers fall back to their defaults.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// One word of a unit line in double quotes: backslash and quote escaped, "%" doubled (a
// specifier otherwise), and in a command line "$" doubled (a variable otherwise).
std::string Quoted(std::string_view word, bool command) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    // The word 50%$x comes out as "50%%$$x" in a command line, but as "50%%$x" in an Environment
    // line, where "$" has no special meaning.
    if (c == '%' || (command && c == '$')) out += c;
    out += c;
  }
  return out + "\"";
}

std::string CommandLine(const std::vector<std::string>& program) {
  std::string line;
  // Quoting word by word keeps an argument with a space whole: /opt/k and a b become "/opt/k" "a
  // b".
  for (const std::string& word : program) line += (line.empty() ? "" : " ") + Quoted(word, true);
  return line;
}

// Runs systemctl (for the user's manager with a user unit); "" or why it failed.
std::string Systemctl(bool userUnit, const std::vector<std::string>& args) {
  std::vector<std::string> argv{Variable("KEST_SYSTEMCTL").value_or("systemctl")};
  if (userUnit) argv.emplace_back("--user");
  argv.insert(argv.end(), args.begin(), args.end());
  std::string shown;
  // Starts at 1 because the messages name systemctl themselves, whichever program argv[0] holds.
  for (size_t i = 1; i < argv.size(); ++i) shown += " " + argv[i];
  platform::ChildProcess child;
  if (const int err = child.Start(argv); err != 0)
    return "Can't run systemctl" + shown + ": " + GetErrorText(err);
  int status = 0;
  if (child.Wait(kSystemctlWaitMs, status) != platform::ChildProcess::WaitResult::kExited) {
    child.KillGroupAndReap();
    return "systemctl" + shown + " did not end";
  }
  if (status != 0) return "systemctl" + shown + " failed with status " + std::to_string(status);
  return {};
}

std::string UnitName(std::string_view name) {
  return std::string(name) + ".service";
}

}  // namespace

ServiceUnitPlace GetServiceUnitPlace() {
  ServiceUnitPlace place;
  place.userUnit = ::geteuid() != 0;
  // The variable replaces the folder only; userUnit still follows the effective user and with it
  // the manager that Systemctl talks to.
  if (const std::optional<std::string> folder = Variable("KEST_SYSTEMD_UNIT_DIR")) {
    place.folder = *folder;
  } else {
    place.folder = place.userUnit ? platform::HomeFolder() / ".config/systemd/user"
                                  : std::filesystem::path(kSystemUnitFolder);
  }
  return place;
}

std::filesystem::path ServiceUnitFile(std::string_view name) {
  return GetServiceUnitPlace().folder / UnitName(name);
}

std::string ServiceUnitText(const ServiceRecord& record, bool userUnit, std::string_view account,
                            const std::optional<std::string>& kestHome) {
  std::string text = "# The service " + record.displayName +
                     ", written by kestftpserver: changed and removed with the service.\n"
                     "[Unit]\n"
                     "Description=" +
                     record.displayName + " (service host)\n";
  // The user's manager has no network target.
  if (!userUnit) text += "After=network-online.target\nWants=network-online.target\n";
  // With KillMode=mixed systemd sends SIGTERM to the main process only and, once TimeoutStopSec
  // has passed, SIGKILL to what is left of the unit. The 60 seconds are thus the time kestsvc has
  // to stop the server in order.
  text += "\n[Service]\nType=simple\nExecStart=" + CommandLine(record.program) +
          "\n"
          "# SIGTERM reaches kestsvc alone, which stops the server itself.\n"
          "KillMode=mixed\n"
          "TimeoutStopSec=60\n"
          "# kestsvc starts the server again when it ends.\n"
          "Restart=no\n";
  // A user's manager already runs as its account, so only a system unit has to name one.
  if (!userUnit) text += "LimitNOFILE=65536\nUser=" + std::string(account) + "\n";
  // systemd does not hand this process's environment to the service, so the site has to be written
  // down. Quoting the whole assignment keeps a path with spaces in one piece.
  if (kestHome) text += "Environment=" + Quoted("KEST_HOME=" + *kestHome, false) + "\n";
  text += "\n[Install]\nWantedBy=";
  // multi-user.target belongs to the system manager; a user's manager starts default.target.
  text += userUnit ? "default.target\n" : "multi-user.target\n";
  return text;
}

std::string InstallServiceUnit(std::string_view name, const ServiceRecord& record, bool automatic) {
  const ServiceUnitPlace place = GetServiceUnitPlace();
  const std::filesystem::path file = place.folder / UnitName(name);
  std::error_code ec;
  // The error is not examined here: if the folder is still missing, the write below fails and
  // reports why.
  std::filesystem::create_directories(place.folder, ec);
  const std::string text = ServiceUnitText(
      record, place.userUnit, platform::AccountName(::geteuid()), Variable("KEST_HOME"));
  if (const int err = platform::WriteFileAtomically(file, text, kUnitMode); err != 0)
    return "Can't write " + file.string() + ": " + GetErrorText(err);
  // Reloading comes first so that systemd works from the new text, also when the unit replaces an
  // older one.
  std::string failure = Systemctl(place.userUnit, {"daemon-reload"});
  if (failure.empty())
    failure = Systemctl(place.userUnit, {automatic ? "enable" : "disable", UnitName(name)});
  // Without a working systemd no unit stays behind, so the service can still be removed.
  if (!failure.empty()) ::unlink(file.c_str());
  return failure;
}

std::string RemoveServiceUnit(std::string_view name) {
  const ServiceUnitPlace place = GetServiceUnitPlace();
  const std::filesystem::path file = place.folder / UnitName(name);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link with a missing target still counts as a
  // unit to remove. No entry at all is success, which lets a removal be repeated.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
  // Disabling needs the file, as systemctl reads the [Install] section from it. On failure the
  // file stays, so the removal can be tried again.
  if (std::string failure = Systemctl(place.userUnit, {"disable", UnitName(name)});
      !failure.empty())
    return failure;
  if (::unlink(file.c_str()) != 0)
    return "Can't delete " + file.string() + ": " + GetErrorText(errno);
  // Makes systemd drop the deleted unit. A failure is reported although the file is already gone.
  return Systemctl(place.userUnit, {"daemon-reload"});
}

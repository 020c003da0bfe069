/*
 * Makes real machine accounts for tests and removes them again. A name is the prefix, the process
 * id, an "x" and the tag, such as "kestt1234xa" for process 1234. Each constructor call first
 * reads those ids back out of /etc/passwd to clear accounts whose process has gone.
 */
#include "tests/accounts/TestSystemUser.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"

namespace kest::test {
namespace {

constexpr const char* kPrefix = "kestt";
// useradd and userdel fail while another process holds the account files' lock.
constexpr int kAttempts = 100;

// Waits 100 ms after each failure, so a command that can't succeed takes at least ten seconds to
// give up.
bool RunWithRetries(const std::vector<std::string>& argv) {
  for (int i = 0; i < kAttempts; ++i) {
    if (RunProgram(argv).status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Removes the accounts of test processes that no longer run.
void RemoveStaleUsers() {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  std::vector<std::string> stale;
  while (std::getline(passwd, line)) {
    const std::string name = line.substr(0, line.find(':'));
    if (name.rfind(kPrefix, 0) != 0) continue;
    // For "kestt1234xa" the "x" is at 9 and the prefix is 5 long, so the four characters "1234"
    // remain.
    const std::string digits = name.substr(std::string(kPrefix).size(), name.find('x') - std::string(kPrefix).size());
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    // Signal 0 only asks whether the process exists. Any error other than ESRCH, such as EPERM for
    // another user's process, leaves the account alone.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  for (const std::string& name : stale) (void)RunProgram({"userdel", name});
}

}  // namespace

TestSystemUser::TestSystemUser(std::string_view tag, std::string_view password) {
  RemoveStaleUsers();
  name_ = std::string(kPrefix) + std::to_string(::getpid()) + "x" + std::string(tag);
  added_ = RunWithRetries({"useradd", "-M", "-s", "/usr/sbin/nologin", name_});
  // An account whose password can't be set afterwards still has `added_` true, so the destructor
  // removes it although Created() is false.
  if (!added_) return;
  const std::string pair = name_ + ":" + std::string(password);
  created_ = RunWithRetries({"/bin/sh", "-c", "printf '%s\\n' \"$1\" | chpasswd", "sh", pair});
}

TestSystemUser::~TestSystemUser() {
  if (added_) (void)RunWithRetries({"userdel", name_});
}

void WritePamService(const std::filesystem::path& folder, const std::string& service) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / service) << "auth required pam_unix.so nodelay\n"
                                  << "account required pam_unix.so\n";
}

}  // namespace kest::test

#include "tests/support/TempHome.h"

#include <cstdlib>
#include <string>

namespace kest::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kest-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
  ::setenv("KEST_HOME", path_.c_str(), 1);
  // Service units go to the site and to a stand-in systemctl, never to the machine's systemd.
  ::setenv("KEST_SYSTEMD_UNIT_DIR", (path_ / "systemd").c_str(), 1);
  ::setenv("KEST_SYSTEMCTL", KEST_SYSTEMCTL_STAND_IN, 1);
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  ::unsetenv("KEST_HOME");
  ::unsetenv("KEST_SYSTEMD_UNIT_DIR");
  ::unsetenv("KEST_SYSTEMCTL");
}

std::filesystem::path BinFolder() {
  const char* bin = std::getenv("KEST_TEST_BIN");
  return bin ? std::filesystem::path(bin) : std::filesystem::path{};
}

}  // namespace kest::test

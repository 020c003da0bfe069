#pragma once

#include <filesystem>

namespace kest::test {

// A fresh temporary KEST_HOME for one test, with the service unit folder "systemd" in it and the
// stand-in systemctl (KEST_SYSTEMD_UNIT_DIR, KEST_SYSTEMCTL); removed with everything in it when
// destroyed.
class TempHome {
public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Folder of the built programs and plug-ins (KEST_TEST_BIN, set by CTest).
std::filesystem::path BinFolder();

}  // namespace kest::test

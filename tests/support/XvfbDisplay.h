#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kest::test {

// An X server (Xvfb) of one test's own. It picks a free display itself (-displayfd), so tests and
// test runs started at the same moment never take the same one, and it serves only clients with
// its cookie. Stopped when destroyed.
class XvfbDisplay {
public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N"; empty when the server did not start.
  [[nodiscard]] const std::string& Name() const { return name_; }
  // `argv` as a command on this display: DISPLAY and XAUTHORITY set, QT_QPA_PLATFORM and
  // WAYLAND_DISPLAY unset.
  [[nodiscard]] std::vector<std::string> Run(const std::vector<std::string>& argv) const;
  // The same without the cookie: the server refuses the client, a display it cannot reach.
  [[nodiscard]] std::vector<std::string> RunRefused(const std::vector<std::string>& argv) const;

private:
  [[nodiscard]] std::vector<std::string> RunWith(const std::string& authority,
                                                 const std::vector<std::string>& argv) const;

  std::filesystem::path authority_;
  ChildProcess server_;
  std::string name_;
};

}  // namespace kest::test

#include "tests/support/XvfbDisplay.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace kest::test {
namespace {

// 128 random bits in hex, an MIT-MAGIC-COOKIE-1.
std::string NewCookie() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string hex;
  for (const unsigned char byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

bool AddCookie(const std::filesystem::path& file, const std::string& display,
               const std::string& cookie) {
  return RunProgram({"xauth", "-q", "-f", file.string(), "add", display, ".", cookie}).status == 0;
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
  std::string path = (std::filesystem::temp_directory_path() / "kest-xauth-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return;
  ::close(fd);
  authority_ = path;
  const std::string cookie = NewCookie();
  // The server takes every cookie of its file, whatever display a line names; clients look for
  // the line of their display, added once the number is known.
  if (cookie.empty() || !AddCookie(authority_, ":0", cookie)) return;
  // No reset when the last client leaves: a client that connects during one may be refused.
  if (!server_.Start({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24",
                      "-nolisten", "tcp", "-auth", authority_.string()})) {
    return;
  }
  // A loaded machine may take long to start it; the line comes once it serves. What it says
  // meanwhile (the displays it found taken) matters only when it did not start.
  std::string number;
  if (!server_.ReadLine(number, std::chrono::seconds(60)) || number.empty()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", server_.Errors().c_str());
    return;
  }
  if (AddCookie(authority_, ":" + number, cookie)) name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  server_.Stop();
  std::error_code ignored;
  if (!authority_.empty()) std::filesystem::remove(authority_, ignored);
}

std::vector<std::string> XvfbDisplay::Run(const std::vector<std::string>& argv) const {
  return RunWith(authority_.string(), argv);
}

std::vector<std::string> XvfbDisplay::RunRefused(const std::vector<std::string>& argv) const {
  return RunWith("/dev/null", argv);
}

std::vector<std::string> XvfbDisplay::RunWith(const std::string& authority,
                                              const std::vector<std::string>& argv) const {
  std::vector<std::string> command{"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY"};
  command.push_back("DISPLAY=" + name_);
  command.push_back("XAUTHORITY=" + authority);
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace kest::test

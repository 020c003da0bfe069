#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FtpTestSupport.h"

namespace kest::test::ftp {

// A fresh site with the user "alice" (password "Secret1"), locked in her home folder
// <root>/alice with every right.
class AliceSiteTest : public ::testing::Test {
protected:
  AliceSiteTest();

  [[nodiscard]] const std::filesystem::path& Home() const { return home_; }
  // A scratch folder of the client side.
  [[nodiscard]] std::filesystem::path Local() const { return site.HomePath() / "client"; }
  // "ftp://127.0.0.1:<port>/" or, for IPv6, "ftp://[::1]:<port>/", with another scheme when given.
  [[nodiscard]] std::string Url(const std::string& path = {}, const std::string& scheme = "ftp");

  FtpSite site;
  int aliceId = 0;

private:
  std::filesystem::path home_;
};

// A file of `size` pseudo-random bytes.
void WriteRandomFile(const std::filesystem::path& path, size_t size, unsigned seed = 1);
void WriteText(const std::filesystem::path& path, const std::string& text);
[[nodiscard]] std::string ReadAll(const std::filesystem::path& path);
// True when both files exist and hold the same bytes.
[[nodiscard]] bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b);

// True when a socket can be bound to ::1.
[[nodiscard]] bool HasIPv6Loopback();

[[nodiscard]] bool Holds(const std::string& text, std::string_view part);
// The lines of a client's output that begin with `prefix`, without it.
[[nodiscard]] std::vector<std::string> LinesWith(const std::string& output, const std::string& prefix);

// Runs the ftplib step script against host:port.
ProgramRun RunTransferSteps(const std::string& host, int port,
                            const std::vector<std::string>& steps);

// curl with the site's user, a time-out and the given arguments.
ProgramRun RunCurl(const std::vector<std::string>& args);

}  // namespace kest::test::ftp

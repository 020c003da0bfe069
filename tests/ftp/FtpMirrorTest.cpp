/*
 * Lets lftp upload a folder tree to a live site and download it again, then compares both copies
 * with the original by diff. The test is one body run once per set-up: unencrypted, TLS with
 * compressed transfers and machine listings, and TLS in active mode. The parameter supplies the
 * lftp settings and the domain switch, which must be set before the site starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "FtpTransferSupport.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

// A tree with blanks, UTF-8 and long names, an empty folder and a larger binary file.
void MakeTree(const fs::path& top) {
  // Also creates the top folder, which the later steps write into.
  fs::create_directories(top / "dir with blanks" / "sub");
  fs::create_directories(top / "Gr\xC3\xBC\xC3\x9F" "e");
  fs::create_directories(top / "empty");
  // The mixed line ends show up in the comparison if a transfer rewrites them.
  WriteText(top / "dir with blanks" / "sub" / "file 1.txt", "one\r\ntwo\n");
  WriteText(top / "Gr\xC3\xBC\xC3\x9F" "e" / "na\xC3\xAFve.txt", "utf-8");
  WriteText(top / (std::string(200, 'n') + ".txt"), "long name");
  WriteRandomFile(top / "dir with blanks" / "data.bin", 1500000, 11);
  for (int i = 0; i < 30; ++i) WriteText(top / ("small" + std::to_string(i)), std::to_string(i));
}

// One lftp set-up: its settings and the domain switches it needs.
struct LftpMode {
  // Becomes part of the test's name, where GoogleTest takes just letters, digits and underscores.
  const char* name;
  // Goes straight before the rest of the script, so it must end with a semicolon.
  const char* settings;
  bool machineListings = false;
};

// GoogleTest finds this by the argument's type and prints the short name instead of the raw bytes
// of the struct.
void PrintTo(const LftpMode& mode, std::ostream* out) { *out << mode.name; }

class FtpMirrorTest : public AliceSiteTest, public ::testing::WithParamInterface<LftpMode> {};

// lftp mirrors the tree up and down again; both copies equal the original (diff -r).
TEST_P(FtpMirrorTest, MirrorsUpAndDown) {
  const LftpMode& mode = GetParam();
  site.Domain().machineListings = mode.machineListings ? 1 : 0;
  site.Start();
  const fs::path original = Local() / "original";
  const fs::path back = Local() / "back";
  MakeTree(original);
  // The settings stand before open so that they hold for the connection. With cmd:fail-exit a
  // failed command ends the script, and its status reaches the check below; mirror -R uploads, the
  // plain mirror downloads.
  const std::string script = std::string(mode.settings) +
                             "set ssl:verify-certificate no; set net:max-retries 1; set net:timeout 20; "
                             "set cmd:fail-exit true; open -u alice,Secret1 -p " +
                             std::to_string(site.Port()) + " 127.0.0.1; mirror -R --no-perms " +
                             original.string() + " remote; mirror --no-perms remote " + back.string();
  const ProgramRun run = RunProgram({"lftp", "-c", script}, std::chrono::seconds(180));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Compares with the server's files on disk, so an upload fault is not mistaken for a download
  // fault. diff -r also reports a folder that exists on one side alone, which covers the empty
  // one.
  const ProgramRun up = RunProgram({"diff", "-r", original.string(), (Home() / "remote").string()});
  EXPECT_EQ(up.status, 0) << up.out << up.err;
  const ProgramRun down = RunProgram({"diff", "-r", original.string(), back.string()});
  EXPECT_EQ(down.status, 0) << down.out << down.err;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FtpMirrorTest,
    ::testing::Values(LftpMode{"Plain", "set ftp:ssl-allow no; "},
                      LftpMode{"TlsModeZMachineListings",
                               "set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                               "set ftp:use-mode-z true; ",
                               true},
                      LftpMode{"TlsActive",
                               "set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                               "set ftp:passive-mode off; "}),
    [](const ::testing::TestParamInfo<LftpMode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kest::test::ftp

// "-uninstall" removes only what the system made, after the administrator agrees.
#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"
#include "store/MachineRegistry.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

// Builds a home that holds what an uninstall may remove beside files it must leave, runs
// "-uninstall" from a separate folder with the answer on standard input, and then checks which
// files exist. The tests vary the answer and the "Cfg" and "Certs" values in the machine registry,
// which decide what counts as the system's own.
class UninstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteSite({MakeDomain(1, "example", home_.path() / "sites" / "example")});
    std::filesystem::create_directories(home_.path() / "certs" / "machine" / "MY");
    // A file deep in the tree means "certs" can only go if its contents are removed too.
    std::ofstream(home_.path() / "certs" / "machine" / "MY" / "AB.pem") << "certificate";
    // A stranger's file directly in the home shows whether the folder is cleared by name or
    // wholesale.
    std::ofstream(home_.path() / "mine.txt") << "kept";
    // A config.dat in the folder the command runs in is none of the system's files.
    folder_ = home_.path() / "elsewhere";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "config.dat") << "[Global]\r\n";
  }

  // Takes a path relative to the home, so "sites/example" works as well as a plain file name.
  bool Exists(const std::string& name) const { return std::filesystem::exists(home_.path() / name); }

  kest::test::TempHome home_;
  std::filesystem::path folder_;
};

TEST_F(UninstallTest, AnsweringNoRemovesNothing) {
  const ProgramRun run = RunServer({"-uninstall"}, "n\n", folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Remove Kest FTP Server settings?"), std::string::npos);
  // The same five names are checked after a yes, so this also proves that they exist before a
  // removal.
  for (const char* name : {"config.dat", "config.stat.dat", "registry", "value.keys", "certs"}) {
    EXPECT_TRUE(Exists(name)) << name;
  }
}

TEST_F(UninstallTest, AnsweringYesRemovesTheSystemsFilesOnly) {
  const ProgramRun run = RunServer({"-uninstall"}, "y\n", folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* name : {"config.dat", "config.stat.dat", "registry", "value.keys", "certs"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
  EXPECT_TRUE(Exists("mine.txt"));
  EXPECT_TRUE(Exists("sites/example"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "config.dat"));
}

TEST_F(UninstallTest, TheKeyFileStaysWithAConfigurationFileThatStays) {
  // No "Cfg": the configuration in use is the one of the folder the command runs in.
  ASSERT_EQ(WriteMachineString64("", "Cfg", ""), 0);
  const ProgramRun run = RunServer({"-uninstall"}, "y\n", folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "config.dat"));
  // The key file is tied to the configuration in use: as that one is kept, its keys are kept too,
  // while the registry still goes.
  EXPECT_TRUE(Exists("value.keys")) << run.out;
  EXPECT_FALSE(Exists("registry"));
}

TEST_F(UninstallTest, AChosenCertificateFolderAndLinksAreKept) {
  const std::filesystem::path chosen = home_.path() / "my-keys";
  std::filesystem::create_directories(chosen);
  std::ofstream(chosen / "host.key") << "key";
  ASSERT_EQ(WriteMachineString64("", "Certs", chosen.string()), 0);
  // "Cfg" names a link: the link and its target stay.
  const std::filesystem::path target = home_.path() / "real-config.dat";
  // The target is a copy of the real configuration, so the command still finds valid settings
  // through the link.
  std::filesystem::copy_file(home_.path() / "config.dat", target);
  const std::filesystem::path link = home_.path() / "linked-config.dat";
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(WriteMachineString64("", "Cfg", link.string()), 0);

  // The full word "yes" is accepted like "y"; the missing registry below proves that the removal
  // ran.
  const ProgramRun run = RunServer({"-uninstall"}, "yes\n", folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(chosen / "host.key"));
  // is_symlink looks at the link itself, whereas exists follows it and would only tell of the
  // target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(target));
  // With "Certs" pointing elsewhere, the default folder is left alone as well.
  EXPECT_TRUE(Exists("certs"));
  EXPECT_FALSE(Exists("registry"));
}

}  // namespace
}  // namespace kest::test::app

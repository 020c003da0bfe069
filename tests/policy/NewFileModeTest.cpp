// The mode of a file an upload makes: the same over every protocol that stores files, what the
// process's umask leaves of 0666; a file an upload replaces keeps its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(NewFileModeTest, ANewFileGetsTheSameModeOverEveryProtocolAndAReplacedOneKeepsItsOwn) {
  const mode_t before = ::umask(077);
  PolicySite site;
  site.Start({site.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  fs::create_directories(site.Home());
  const std::vector<std::string> protocols = {"ftp", "sftp", "scp", "web", "form"};
  std::vector<std::string> steps;
  for (const std::string& protocol : protocols)
    steps.push_back(protocol + ".a:store:" + protocol + ".bin:10:1");
  EXPECT_EQ(site.RunStoreClient("steps", steps), std::vector<std::string>(protocols.size(), "ok"));
  for (const std::string& protocol : protocols)
    EXPECT_EQ(ModeOf(site.Home() / (protocol + ".bin")), 0600u) << protocol;

  fs::permissions(site.Home() / "web.bin", fs::perms(0640));
  EXPECT_EQ(site.RunStoreClient("steps", {"web.a:store:web.bin:20:2"}),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(ModeOf(site.Home() / "web.bin"), 0640u);
  ::umask(before);
}

}  // namespace
}  // namespace kest::test::ftp

// One whole-file upload into a file at a time: while an FTP STOR or an "scp -t" sink of a user
// writes a file, a second one into the same file is refused with its protocol's refusal before
// it changes the file, and the file ends as the first upload's whole content; SFTP handles still
// write one file together.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 700 * 1024;
constexpr int kFirstPart = 64 * 1024;

class WholeFileUploadsTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(site_.Home());
    site_.Start({site_.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  }

  PolicySite site_;
};

// The first session begins storing f.bin (seed 1) and has written part of it; the second begins
// and ends storing it (seed 2); then the first ends.
TEST_F(WholeFileUploadsTest, ASecondUploadIntoAFileBeingWrittenIsRefused) {
  const struct {
    std::string first;
    std::string second;
    // The first word of each step's line; FTP answers a STOR after its data.
    std::vector<std::string> ends;
    std::string refusal;  // in the "busy" line
    bool wholeFirst;      // the file holds the first upload's bytes
  } cases[] = {
      {"scp", "scp", {"ok", "ok", "busy", "no", "ok"}, "Resource temporarily unavailable", true},
      {"ftp", "ftp", {"ok", "ok", "ok", "busy", "ok"}, "451 Access denied...", true},
      {"scp", "ftp", {"ok", "ok", "ok", "busy", "ok"}, "451 Access denied...", true},
      {"ftp", "scp", {"ok", "ok", "busy", "no", "ok"}, "Resource temporarily unavailable", true},
      // SFTP handles of one file write it together.
      {"sftp", "sftp", {"ok", "ok", "ok", "ok", "ok"}, "", false},
  };
  const std::string total = std::to_string(kSize);
  const std::string part = std::to_string(kFirstPart);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    fs::remove(site_.Home() / "f.bin");
    const std::string first = c.first + ".a";
    const std::string second = c.second + ".b";
    const std::vector<std::string> lines =
        site_.RunStoreClient("steps", {first + ":begin:f.bin:" + total + ":" + part + ":1",
                                       "sftp.watch:wait:f.bin:" + part,
                                       second + ":begin:f.bin:" + total + ":" + part + ":2",
                                       second + ":finish", first + ":finish"});
    ASSERT_EQ(lines.size(), c.ends.size());
    std::string refused;  // the refusal's line
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string end = lines[i].substr(0, lines[i].find(' '));
      EXPECT_EQ(end, c.ends[i]) << i << ": " << lines[i];
      if (end == "busy") refused = lines[i];
    }
    EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
    if (c.wholeFirst) {
      EXPECT_TRUE(Contents(site_.Home() / "f.bin") == Pattern(kSize, 1));
    }
  }
}

}  // namespace
}  // namespace kest::test::ftp

// One whole-file upload into a file at a time: while an FTP STOR or an "scp -t" sink of a user
// writes a file, a second one into the same file is refused with its protocol's refusal before
// it changes the file, and the file ends as the first upload's whole content; SFTP handles still
// write one file together. An upload whose file lost its name meanwhile is not stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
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

// While an upload writes a file, another session removes the file, a web upload replaces it, or a
// session moves it: an upload whose file has no name left when it ends stored nothing and is
// refused (FTP "451", SCP's and SFTP's CLOSE failed); a file moved keeps the upload.
TEST_F(WholeFileUploadsTest, AnUploadWhoseFileLostItsNameIsNotAnsweredAsStored) {
  const struct {
    std::string change;  // of f-N.bin, N its index
    bool stored;
    std::string kept;  // the name that holds the upload's bytes when stored
  } changes[] = {
      {"sftp.b:remove", false, ""},
      {"web.b:store", false, ""},
      {"sftp.b:rename", true, "g.bin"},
  };
  const std::string total = std::to_string(kSize);
  const std::string part = std::to_string(kFirstPart);
  for (const std::string protocol : {"ftp", "sftp", "scp"}) {
    SCOPED_TRACE(protocol);
    std::vector<std::string> steps;
    for (size_t i = 0; i < std::size(changes); ++i) {
      const std::string file = "f-" + std::to_string(i) + ".bin";
      std::string change = changes[i].change + ":" + file;
      if (change.starts_with("web")) change += ":1000:3";
      if (!changes[i].kept.empty()) change += ":" + changes[i].kept;
      steps.insert(steps.end(),
                   {protocol + ".a:begin:" + file + ":" + total + ":" + part + ":1",
                    "sftp.w:wait:" + file + ":" + part, change, protocol + ".a:finish"});
    }
    const std::vector<std::string> lines = site_.RunStoreClient("steps", steps);
    ASSERT_EQ(lines.size(), steps.size());
    for (size_t i = 0; i < std::size(changes); ++i) {
      SCOPED_TRACE(changes[i].change);
      const std::string& end = lines[4 * i + 3];
      if (changes[i].stored) {
        EXPECT_EQ(end, "ok");
        EXPECT_TRUE(Contents(site_.Home() / changes[i].kept) == Pattern(kSize, 1));
      } else {
        EXPECT_TRUE(end.starts_with("no ") || end.starts_with("busy 451")) << end;
      }
    }
    EXPECT_FALSE(fs::exists(site_.Home() / "f-0.bin"));
    EXPECT_TRUE(Contents(site_.Home() / "f-1.bin") == Pattern(1000, 3));
    fs::remove(site_.Home() / "f-1.bin");
    fs::remove(site_.Home() / "g.bin");
  }
}

}  // namespace
}  // namespace kest::test::ftp

// The notes of web uploads over curl: what a running upload holds open for its note, and the
// refusals of uploads whose note cannot be made, each cause logged once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "WebTestSupport.h"
#include "platform/DescriptorLimit.h"
#include "platform/SiteFolders.h"
#include "session/ClientDescriptors.h"
#include "session/ReservedNames.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The upload temporaries in a folder.
size_t UploadTemporaries(const fs::path& folder) {
  return static_cast<size_t>(std::ranges::count_if(
      fs::directory_iterator(folder),
      [](const auto& e) { return session::IsReservedName(e.path().filename().string()); }));
}

// The descriptors of this process (the server's) open on the folder `path`.
size_t DescriptorsOn(const fs::path& path) {
  const fs::path real = fs::canonical(path);
  size_t found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    found += fs::read_symlink(entry.path(), error) == real ? 1 : 0;
  }
  return found;
}

class WebUploadNotesTest : public ::testing::Test {
protected:
  void SetUp() override {
    web.Start();
    notes_ = platform::GetSiteFolders().data / "uploads";
    fs::create_directories(web.Home() / "client");
    WriteFile(web.Home() / "client" / "up.txt", "form upload");
  }

  // curl's PUT of what it reads from its standard input (sent as it comes); it prints the status.
  // With `continued` it waits for "100 Continue" before the body, and shows the answers it gets on
  // its standard error.
  std::vector<std::string> PutFromInput(const std::string& path, bool continued = false) const {
    return {"curl",
            continued ? "-v" : "-sS",
            "-k",
            "--max-time",
            "60",
            "-H",
            continued ? "Expect: 100-continue" : "Expect:",
            "-u",
            "alice:Secret1",
            "-T",
            "-",
            "-o",
            "/dev/null",
            "-w",
            "%{http_code}",
            web.Url(path)};
  }
  // The status of curl's PUT of `bytes`, and of its form upload of a file.
  std::string Put(const std::string& path, const std::string& bytes) const {
    ChildProcess curl(PutFromInput(path));
    curl.Write(bytes);
    curl.CloseInput();
    EXPECT_EQ(curl.Wait(60s), 0) << curl.Errors();
    return curl.Output();
  }
  std::string Post() const {
    return RunProgram({"curl", "-sS", "-k", "--max-time", "60", "-u", "alice:Secret1", "-F",
                       "uploadfile=@" + (web.Home() / "client" / "up.txt").string(), "-o",
                       "/dev/null", "-w", "%{http_code}", web.Url("/?T")})
        .out;
  }
  size_t Logged(const std::string& text) {
    const std::vector<std::string>& lines = web.Site().LogLines();
    return static_cast<size_t>(std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  WebSite web;
  fs::path notes_;
};

// Of the four descriptors a running upload holds (its connection, its folder, the file it writes
// and that file's note) the file and the note count in the user's share, and none stays open on
// the notes folder.
TEST_F(WebUploadNotesTest, ARunningUploadHoldsItsNoteInTheUsersShareAndNotTheNotesFolder) {
  const std::shared_ptr<session::DescriptorShare> share =
      session::JoinDescriptorShare(web.Site().LoadUser(web.AliceId()));
  // The server asks for the body once the file and its note are made.
  ChildProcess curl(PutFromInput("/up.bin", true));
  ASSERT_TRUE(curl.WaitForErrors("< HTTP/1.1 100 Continue", 30s)) << curl.Errors();
  EXPECT_EQ(UploadTemporaries(web.Home()), 1u);
  EXPECT_EQ(share->Held(), 2u);
  EXPECT_EQ(DescriptorsOn(notes_), 0u);
  curl.Write("the body");
  curl.CloseInput();
  ASSERT_EQ(curl.Wait(60s), 0) << curl.Errors();
  EXPECT_EQ(curl.Output(), "201");
  EXPECT_EQ(ReadFile(web.Home() / "up.bin"), "the body");
  EXPECT_EQ(share->Held(), 0u);
  EXPECT_TRUE(fs::is_empty(notes_));
}

// An upload whose note cannot be made is refused with 500 and stores nothing. The first refusal of
// a cause is logged with the notes folder and the error, later ones of the same cause are not,
// until an upload is noted again; a form upload names no destination file it did not open.
TEST_F(WebUploadNotesTest, AnUploadWithoutItsNoteIsRefusedAndEachCauseLoggedOnce) {
  const fs::path elsewhere = web.Site().HomePath() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::shared_ptr<session::DescriptorShare> share =
      session::JoinDescriptorShare(web.Site().LoadUser(web.AliceId()));
  const uint64_t aboveAnyShare = platform::CurrentDescriptorLimit().soft;
  const struct {
    const char* name;
    std::function<void()> make;  // the cause, where the notes folder stands
    std::function<void()> undo;
    const char* error;
    bool asRoot;  // the cause holds for root too
  } cases[] = {
      {"a file",
       [&] {
         fs::remove(notes_);
         WriteFile(notes_, "not a folder");
       },
       [&] { fs::remove(notes_); }, "Not a directory", true},
      {"a link",
       [&] {
         fs::remove(notes_);
         fs::create_directory_symlink(elsewhere, notes_);
       },
       [&] { fs::remove(notes_); }, "a link, which is not followed", true},
      {"a folder that cannot be written",
       [&] { fs::permissions(notes_, fs::perms::owner_read | fs::perms::owner_exec); },
       [&] { fs::permissions(notes_, fs::perms::owner_all); }, "Permission denied", false},
      {"too few descriptors",
       [&] {
         for (uint64_t i = 0; i < aboveAnyShare; ++i) share->Hold();
       },
       [&] {
         for (uint64_t i = 0; i < aboveAnyShare; ++i) share->Release();
       },
       "too few descriptors", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.asRoot && ::geteuid() == 0) continue;  // root writes any folder
    const std::string line =
        "Upload refused: can't make its note in '" + notes_.string() + "' (" + c.error + ")";
    for (size_t round = 0; round < 2; ++round) {
      fs::create_directories(notes_);
      EXPECT_EQ(Put("/noted.txt", "noted"), "201");
      fs::remove(web.Home() / "noted.txt");
      c.make();
      EXPECT_EQ(Put("/put.txt", "put"), "500");
      EXPECT_EQ(Put("/put.txt", "put"), "500");
      EXPECT_EQ(Post(), "500");
      EXPECT_EQ(Post(), "500");
      c.undo();
      EXPECT_FALSE(fs::exists(web.Home() / "put.txt"));
      EXPECT_FALSE(fs::exists(web.Home() / "up.txt"));
      EXPECT_EQ(UploadTemporaries(web.Home()), 0u);
      // Once per cause, and once more after an upload was noted.
      EXPECT_EQ(Logged(line), round + 1) << ::testing::PrintToString(web.Site().LogLines());
    }
    EXPECT_EQ(Logged("Can't open destination file"), 0u);
  }
}

}  // namespace
}  // namespace kest::test::ftp

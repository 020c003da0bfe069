// One user's quota held by every session of the user, whatever its protocol: logins one after
// another and sessions at once over FTP (ftplib), the web interface (https PUT, the form), SFTP
// (paramiko) and SCP ("scp -t" over paramiko) store files, and only what the quota holds is
// stored; a file replaced gives its bytes back, so replacing it never loses it; and the figure
// stays what the disk holds while sessions change one file at once, move folders under a
// recount or files under replacing uploads, write into or read from a file another session
// removed, or remove, hold open or take the place of the file a web upload replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PolicySite.h"
#include "session/UserChanges.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

constexpr int kKiB = 1024;
constexpr int kQuotaBytes = 1024 * kKiB;  // "Quot=1"
constexpr auto kQuota = static_cast<uintmax_t>(kQuotaBytes);
constexpr int kUpload = 900 * kKiB;

// The bytes of every regular file below the folder.
uintmax_t TreeSize(const fs::path& folder) {
  uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
  }
  return total;
}

// The step of quota_client.py storing `size` bytes of pattern `seed` at `path`.
std::string StoreStep(const std::string& session, const std::string& path, int size, int seed) {
  return session + ":store:" + path + ":" + std::to_string(size) + ":" + std::to_string(seed);
}

class SharedQuotaTest : public ::testing::Test {
protected:
  void SetUp() override {
    site_.Start({site_.Home().string() + "/,RWAD-LCRI"}, [](CSUser& user) { user.quota = 1; });
  }

  // An empty home with its folder "sub".
  void ResetHome() {
    fs::remove_all(site_.Home());
    fs::create_directories(site_.Home() / "sub");
  }

  void ExpectMovesLeaveTheFigureRight(const std::string& name, int rounds,
                                      const std::string& upload, int size, int leastMoves);

  // The steps of quota_client.py that begin the web upload `upload` ("web.a" or "form.a") of
  // `body` bytes over "t.bin" and wait until 32 KiB of it are on disk.
  std::vector<std::string> BeginUploadSteps(const std::string& upload, int body) const {
    return {
        upload + ":begin:t.bin:" + std::to_string(body) + ":" + std::to_string(64 * kKiB) + ":2",
        "disk.w:waitupload:" + site_.Home().string() + ":" + std::to_string(32 * kKiB)};
  }

  // An SFTP session stores exactly what the quota leaves beside the home's files, and is then
  // refused one byte more.
  void ExpectTheRestFitsAndNoByteMore() {
    const uintmax_t left = TreeSize(site_.Home());
    const std::vector<std::string> after = RunClient(
        "steps", {StoreStep("sftp.b", "rest.bin", kQuotaBytes - static_cast<int>(left), 3),
                  StoreStep("sftp.b", "over.bin", 1, 4)});
    EXPECT_EQ(after, (std::vector<std::string>{"ok", "quota"}));
  }

  // The lines of quota_client.py in `mode` with `arguments`.
  std::vector<std::string> RunClient(const std::string& mode,
                                     const std::vector<std::string>& arguments) {
    return site_.RunStoreClient(mode, arguments);
  }

  // The rounds of quota_client.py, kUpload bytes per session: one line per round with "ok",
  // "quota" or "no" for each of its sessions.
  std::vector<std::string> Store(const std::vector<std::string>& rounds) {
    std::vector<std::string> arguments = {std::to_string(kUpload)};
    arguments.insert(arguments.end(), rounds.begin(), rounds.end());
    return RunClient("rounds", arguments);
  }

  PolicySite site_;
};

TEST_F(SharedQuotaTest, LoginsOneAfterAnotherStoreOnlyWhatTheQuotaHolds) {
  for (const std::string protocol : {"ftp", "web", "sftp", "scp"}) {
    SCOPED_TRACE(protocol);
    ResetHome();
    const std::vector<std::string> rounds(5, protocol);
    EXPECT_EQ(Store(rounds), (std::vector<std::string>{"ok", "quota", "quota", "quota", "quota"}));
    EXPECT_LE(TreeSize(site_.Home()), kQuota);
  }
}

// Sessions logged in at once: storing one after another, the first stores its file and every
// later one meets its protocol's quota reply; storing at once, at most one stores its file and
// every other one meets the quota reply.
// A login's recount of the quota is one of the user's changes: while another session's change
// holds them, an FTP or SFTP login waits for it, and its session then works.
TEST_F(SharedQuotaTest, ALoginsRecountWaitsForTheUsersChangeUnderWay) {
  ResetHome();
  CSUser user = site_.Site().LoadUser(static_cast<int>(
      site_.Site().Store().FindUserId(FtpSite::kDomainId, PolicySite::kUser, false)));
  const std::shared_ptr<session::UserChanges> changes = session::JoinUserChanges(user);
  for (const std::string protocol : {"sftp", "ftp"}) {
    SCOPED_TRACE(protocol);
    std::unique_lock held = changes->Hold();
    ClientSession session(site_, protocol, {"list:/"});
    EXPECT_EQ(session.Line(std::chrono::seconds(2)), "");
    held.unlock();
    EXPECT_EQ(session.Line(), "ok");
    EXPECT_EQ(session.Exit(), 0);
  }
}

TEST_F(SharedQuotaTest, SessionsAtOnceShareOneFigure) {
  const struct {
    std::string round;
    std::string inTurn;  // the results when the sessions store one after another
  } rounds[] = {
      {"ftp>ftp>ftp", "ok quota quota"},
      {"sftp>sftp>sftp", "ok quota quota"},
      {"scp>scp>scp", "ok quota quota"},
      {"ftp>sftp>web>scp", "ok quota quota quota"},
      {"web>scp>sftp>ftp", "ok quota quota quota"},
      {"ftp+ftp+ftp+ftp+ftp", ""},
      {"sftp+sftp+sftp+sftp+sftp", ""},
      {"ftp+sftp+web+scp", ""},
      {"ftp+ftp+sftp+sftp+web+web", ""},
  };
  for (const auto& c : rounds) {
    SCOPED_TRACE(c.round);
    ResetHome();
    const std::vector<std::string> lines = Store({c.round});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(TreeSize(site_.Home()), kQuota);
    if (!c.inTurn.empty()) {
      EXPECT_EQ(lines[0], c.inTurn);
      continue;
    }
    std::istringstream results(lines[0]);
    int stored = 0;
    for (std::string result; results >> result;) {
      stored += result == "ok" ? 1 : 0;
      EXPECT_TRUE(result == "ok" || result == "quota") << lines[0];
    }
    EXPECT_LE(stored, 1) << lines[0];
  }
}

// Eight sessions at once empty one 256 KiB file beside 512 KiB that stays, or write it again,
// round after round: each change counts once, so afterwards exactly what the disk leaves of the
// quota can be stored, and not a byte more.
TEST_F(SharedQuotaTest, SessionsEmptyingAndRefillingOneFileAtOnceLeaveTheFigureRight) {
  const struct {
    const char* protocol;
    int rounds;
  } cases[] = {{"sftp", 20}, {"ftp", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    ResetHome();
    std::ofstream(site_.Home() / "keep.bin", std::ios::binary) << Pattern(512 * kKiB, 1);
    const std::vector<std::string> lines =
        RunClient("emptying", {c.protocol, "8", std::to_string(c.rounds),
                               std::to_string(256 * kKiB), std::to_string(kQuotaBytes)});
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "quota"}));
    EXPECT_EQ(TreeSize(site_.Home()), kQuota);
  }
}

// All but 10 bytes of the quota in use, `name` moves back and forth while the web interface
// stores `size` bytes at `upload` `rounds` times: no 100-byte store gets through after any of
// them, at least `leastMoves` moves were made, and the figure is then exactly what the disk holds.
void SharedQuotaTest::ExpectMovesLeaveTheFigureRight(const std::string& name, int rounds,
                                                     const std::string& upload, int size,
                                                     int leastMoves) {
  const std::vector<std::string> lines = RunClient(
      "moving", {name, std::to_string(rounds), upload, std::to_string(size)});
  ASSERT_EQ(lines.size(), static_cast<size_t>(rounds + 3));
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + rounds),
            std::vector<std::string>(rounds, "quota"));
  const std::string& moves = lines[rounds];
  ASSERT_TRUE(moves.starts_with("moves ")) << moves;
  EXPECT_GE(std::stoi(moves.substr(6)), leastMoves) << moves;
  EXPECT_EQ(lines[rounds + 1], "ok");
  EXPECT_EQ(lines[rounds + 2], "quota");
  EXPECT_EQ(TreeSize(site_.Home()), kQuota);
}

// A folder moves back and forth while each web upload recounts the used bytes: no recount loses
// the folder. Many empty files beside it make each walk last; each round has moves to meet.
TEST_F(SharedQuotaTest, FoldersMovedDuringRecountsStayCounted) {
  ResetHome();
  for (int i = 0; i < 300; ++i) std::ofstream(site_.Home() / ("e" + std::to_string(i)));
  fs::create_directories(site_.Home() / "d" / "a");
  fs::create_directories(site_.Home() / "d" / "b");
  std::ofstream(site_.Home() / "d" / "a" / "x.bin", std::ios::binary) << Pattern(512 * kKiB, 1);
  std::ofstream(site_.Home() / "d" / "b" / "y.bin", std::ios::binary)
      << Pattern(512 * kKiB - 11, 2);
  constexpr int kRounds = 30;
  ExpectMovesLeaveTheFigureRight("d", kRounds, "p.bin", 1, kRounds);
}

// A file the web interface replaces again and again moves to another name and back meanwhile:
// each replacement takes only what the file it replaced gives back at that moment.
TEST_F(SharedQuotaTest, FilesMovedBesideReplacingWebUploadsStayCounted) {
  ResetHome();
  constexpr int kFile = 300 * kKiB;
  std::ofstream(site_.Home() / "t.bin", std::ios::binary) << Pattern(kFile, 1);
  std::ofstream(site_.Home() / "fill.bin", std::ios::binary)
      << Pattern(kQuotaBytes - kFile - 10, 2);
  ExpectMovesLeaveTheFigureRight("t.bin", 60, "t.bin", kFile, 1);
}

// Six SFTP sessions at once open one name emptied or to append, write, remove it and set its
// size: every open and removal counts in turn, so afterwards exactly what the disk leaves of the
// quota can be stored, and not a byte more.
TEST_F(SharedQuotaTest, SessionsOpeningAndRemovingOneNameAtOnceLeaveTheFigureRight) {
  ResetHome();
  const std::vector<std::string> lines =
      RunClient("mixed", {"6", "60", std::to_string(kQuotaBytes)});
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "quota"}));
  EXPECT_EQ(TreeSize(site_.Home()), kQuota);
}

// A file removed while a download holds it open keeps its bytes on disk: it counts until the
// download ends, so the same file stored again meanwhile meets the quota.
TEST_F(SharedQuotaTest, FilesRemovedWhileADownloadHoldsThemCountUntilItEnds) {
  for (const std::string protocol : {"sftp", "scp"}) {
    SCOPED_TRACE(protocol);
    ResetHome();
    const std::string reader = protocol + ".r";
    const std::vector<std::string> lines =
        RunClient("steps", {StoreStep("sftp.a", "f.bin", 960 * kKiB, 1), reader + ":hold:f.bin",
                            "sftp.a:remove:f.bin", StoreStep("sftp.a", "f.bin", 960 * kKiB, 2),
                            reader + ":release", StoreStep("sftp.a", "f.bin", 960 * kKiB, 3),
                            StoreStep("sftp.a", "rest.bin", kQuotaBytes - 960 * kKiB, 4),
                            StoreStep("sftp.a", "over.bin", 1, 5)});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"ok", "ok", "ok", "quota", "ok", "ok", "ok", "quota"}));
    EXPECT_EQ(TreeSize(site_.Home()), kQuota);
  }
}

// An SFTP client writes a 700 KiB file anew without truncating it, at 700 KiB of the quota:
// writes inside the file add nothing.
TEST_F(SharedQuotaTest, RewritingAFileInPlaceAddsNothing) {
  ResetHome();
  std::ofstream(site_.Home() / "f.bin", std::ios::binary) << Pattern(700 * kKiB, 1);
  const std::vector<std::string> lines =
      RunClient("steps", {"sftp.a:rewrite:f.bin:" + std::to_string(700 * kKiB) + ":2",
                          StoreStep("sftp.a", "rest.bin", kQuotaBytes - 700 * kKiB, 3),
                          StoreStep("sftp.a", "over.bin", 1, 4)});
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "ok", "quota"}));
  EXPECT_TRUE(Contents(site_.Home() / "f.bin") == Pattern(700 * kKiB, 2));
}

// The same tests for each protocol that uploads: a session of protocol GetParam() named "a".
class QuotaReplacementTest : public SharedQuotaTest,
                             public ::testing::WithParamInterface<const char*> {
protected:
  [[nodiscard]] static std::string Session() { return std::string(GetParam()) + ".a"; }
};

// A user at 700 KiB of the quota replaces its file with another 700 KiB: it is stored whole, and
// the session's figure is then what the disk holds: exactly the rest of the quota can be stored,
// and not a byte more.
TEST_P(QuotaReplacementTest, A700KiBFileReplacedAt700KiBOfTheQuotaIsStoredWhole) {
  ResetHome();
  std::ofstream(site_.Home() / "f.bin", std::ios::binary) << Pattern(700 * kKiB, 1);
  const std::vector<std::string> lines =
      RunClient("steps", {StoreStep(Session(), "f.bin", 700 * kKiB, 2),
                          StoreStep(Session(), "rest.bin", kQuotaBytes - 700 * kKiB, 3),
                          StoreStep(Session(), "over.bin", 1, 4)});
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "ok", "quota"}));
  EXPECT_TRUE(Contents(site_.Home() / "f.bin") == Pattern(700 * kKiB, 2));
  EXPECT_EQ(TreeSize(site_.Home()), kQuota);
}

// One session replaces a 100 KiB file 50 times: every replacement is stored, and the figure is
// then what the disk holds.
TEST_P(QuotaReplacementTest, FiftyReplacementsInOneSessionAreAllStored) {
  ResetHome();
  constexpr int kReplacements = 50;
  std::vector<std::string> steps;
  for (int seed = 0; seed < kReplacements; ++seed)
    steps.push_back(StoreStep(Session(), "r.bin", 100 * kKiB, seed));
  steps.push_back(StoreStep(Session(), "rest.bin", kQuotaBytes - 100 * kKiB, 99));
  steps.push_back(StoreStep(Session(), "over.bin", 1, 4));
  std::vector<std::string> expected(kReplacements + 1, "ok");
  expected.push_back("quota");
  EXPECT_EQ(RunClient("steps", steps), expected);
  EXPECT_TRUE(Contents(site_.Home() / "r.bin") == Pattern(100 * kKiB, kReplacements - 1));
  EXPECT_EQ(TreeSize(site_.Home()), kQuota);
}

INSTANTIATE_TEST_SUITE_P(Protocols, QuotaReplacementTest,
                         ::testing::Values("ftp", "sftp", "scp", "web"),
                         [](const auto& info) { return std::string(info.param); });

// For the protocols that write into the file itself (a web upload writes a file of its own).
class QuotaRemovalTest : public QuotaReplacementTest {
protected:
  // The steps of an upload of `total` bytes to "big.bin" that "sftp.b" removes once 300 KiB
  // have arrived, then `after`.
  static std::vector<std::string> UploadRemoved(int total, std::vector<std::string> after) {
    std::vector<std::string> steps = {Session() + ":begin:big.bin:" + std::to_string(total) + ":" +
                                          std::to_string(300 * kKiB) + ":5",
                                      "sftp.b:wait:big.bin:" + std::to_string(300 * kKiB),
                                      "sftp.b:remove:big.bin", Session() + ":finish"};
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
  }
};

// Another session removes a file while an upload into it runs: the upload, whose bytes are in no
// file, is refused at its end (FTP "451", SCP's and SFTP's CLOSE failed); once it ends its bytes
// go back, so the uploading session can then fill the whole quota.
TEST_P(QuotaRemovalTest, FileRemovedDuringAnUploadLeavesTheFigureRight) {
  ResetHome();
  const std::vector<std::string> lines = RunClient(
      "steps", UploadRemoved(600 * kKiB, {StoreStep(Session(), "full.bin", kQuotaBytes, 6)}));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[3].starts_with("no ") || lines[3].starts_with("busy 451")) << lines[3];
  std::vector<std::string> others = lines;
  others.erase(others.begin() + 3);
  EXPECT_EQ(others, std::vector<std::string>(4, "ok"));
  EXPECT_FALSE(fs::exists(site_.Home() / "big.bin"));
  EXPECT_EQ(TreeSize(site_.Home()), kQuota);
}

INSTANTIATE_TEST_SUITE_P(Protocols, QuotaRemovalTest, ::testing::Values("ftp", "sftp", "scp"),
                         [](const auto& info) { return std::string(info.param); });

// For the protocols whose upload may grow past the room it began with (SCP announces its size
// and is refused before the file is opened).
class QuotaRemovedWriteTest : public QuotaRemovalTest {};

// Another session removes a file while an upload into it runs: the upload's bytes still count,
// so it is cut at the quota, and they go back when it ends.
TEST_P(QuotaRemovedWriteTest, WritesIntoARemovedFileCountUntilItCloses) {
  ResetHome();
  const std::vector<std::string> lines = RunClient(
      "steps", UploadRemoved(2 * kQuotaBytes, {StoreStep(Session(), "full.bin", kQuotaBytes, 6),
                                               StoreStep(Session(), "over.bin", 1, 7)}));
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "ok", "ok", "quota", "ok", "quota"}));
  EXPECT_EQ(TreeSize(site_.Home()), kQuota);
}

INSTANTIATE_TEST_SUITE_P(Protocols, QuotaRemovedWriteTest, ::testing::Values("ftp", "sftp"),
                         [](const auto& info) { return std::string(info.param); });

// A web upload (PUT or the upload form) that replaces a file may pass the quota by that file's
// bytes; when another session removes, empties or renames the file while the body arrives, the
// upload no longer fits: it is refused with 507, the disk stays within the quota and the figure
// right.
class WebReplacementTest : public SharedQuotaTest,
                           public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    // An FTP download the client reads no further holds its file: the data connection's send
    // buffer takes little of it.
    site_.Site().Domain().sendBuffer = 4096;
    SharedQuotaTest::SetUp();
  }
};

TEST_P(WebReplacementTest, AReplacedFileThatGoesAwayDuringTheUploadGivesItNoRoom) {
  constexpr int kTarget = 928 * kKiB;
  constexpr int kBody = kTarget + kQuotaBytes;
  const std::string upload = std::string(GetParam()) + ".a";
  for (const std::string change : {"remove:t.bin", "empty:t.bin", "rename:t.bin:u.bin"}) {
    SCOPED_TRACE(change);
    ResetHome();
    std::ofstream(site_.Home() / "t.bin", std::ios::binary) << Pattern(kTarget, 1);
    std::vector<std::string> steps = BeginUploadSteps(upload, kBody);
    steps.insert(steps.end(), {"sftp.b:" + change, upload + ":finish"});
    const std::vector<std::string> lines = RunClient("steps", steps);
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "ok", "ok", "quota"}));
    EXPECT_LE(TreeSize(site_.Home()), kQuota);
    EXPECT_FALSE(fs::exists(site_.Home() / "t.bin") &&
                 fs::file_size(site_.Home() / "t.bin") == static_cast<uintmax_t>(kBody));
    ExpectTheRestFitsAndNoByteMore();
  }
}

// A file held open by a download (SFTP, SCP, FTP) keeps its bytes on disk until the download
// ends: replacing it gives no room back meanwhile, so a web upload that fits only with that room
// is refused with 507, and stored once the download has ended.
TEST_P(WebReplacementTest, AReplacedFileHeldOpenGivesItNoRoom) {
  constexpr int kTarget = 900 * kKiB;
  constexpr int kUpload = 1000 * kKiB;
  const std::string upload = std::string(GetParam()) + ".a";
  for (const std::string holder : {"sftp.r", "scp.r", "ftp.r"}) {
    SCOPED_TRACE(holder);
    ResetHome();
    std::ofstream(site_.Home() / "t.bin", std::ios::binary) << Pattern(kTarget, 1);
    const std::vector<std::string> lines =
        RunClient("steps", {holder + ":hold:t.bin", StoreStep(upload, "t.bin", kUpload, 2),
                            holder + ":release", StoreStep(upload, "t.bin", kUpload, 3)});
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "quota", "ok", "ok"}));
    EXPECT_TRUE(Contents(site_.Home() / "t.bin") == Pattern(kUpload, 3));
    EXPECT_LE(TreeSize(site_.Home()), kQuota);
  }
}

INSTANTIATE_TEST_SUITE_P(Uploads, WebReplacementTest, ::testing::Values("web", "form"),
                         [](const auto& info) { return std::string(info.param); });

// A web upload's temporary file is the upload's alone, in a domain that shows hidden files: no
// listing shows it (SFTP, FTP, the web folder page), and no other session moves, removes or
// downloads it by the name it has on disk, to take the target's place (swap) or to keep its
// bytes under a name of its own (steal). The upload ends judged by what it wrote: 507, with
// none of its bytes left under any name.
class WebUploadTemporaryTest : public SharedQuotaTest,
                               public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    site_.Site().Domain().showHiddenFiles = 1;
    SharedQuotaTest::SetUp();
  }
};

TEST_P(WebUploadTemporaryTest, NoOtherSessionReachesTheUploadsOwnFile) {
  constexpr int kTarget = 900 * kKiB;
  constexpr int kBody = 2 * kQuotaBytes;
  const std::string upload = std::string(GetParam()) + ".a";
  const struct {
    const char* name;
    std::vector<std::string> steps;  // each refused
    bool targetKept;
  } cases[] = {
      {"swap",
       {"sftp.b:rename:@upload:t.bin", "ftp.c:rename:@upload:t.bin", "sftp.b:remove:@upload",
        "ftp.c:remove:@upload", "web.c:get:@upload"},
       false},
      {"steal", {"sftp.b:rename:@upload:keep-0.bin", "ftp.c:rename:@upload:keep-1.bin"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHome();
    std::ofstream(site_.Home() / "t.bin", std::ios::binary) << Pattern(kTarget, 1);
    std::ofstream(site_.Home() / ".dot") << "shown";
    std::vector<std::string> steps = BeginUploadSteps(upload, kBody);
    steps.insert(steps.end(),
                 {"sftp.b:shows:.:.dot", "web.c:shows:.:.dot", "sftp.b:shows:.:@upload",
                  "ftp.c:shows:.:@upload", "web.c:shows:.:@upload"});
    if (!c.targetKept) steps.push_back("sftp.b:remove:t.bin");
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back(upload + ":finish");
    const std::vector<std::string> lines = RunClient("steps", steps);
    ASSERT_EQ(lines.size(), steps.size());
    std::vector<std::string> expected = {"ok", "ok", "ok", "ok", "no", "no", "no"};
    if (!c.targetKept) expected.push_back("ok");
    expected.insert(expected.end(), c.steps.size(), "no");
    expected.push_back("quota");
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), expected[i])
          << steps[i] << ": " << lines[i];
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(site_.Home()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept = {".dot", "sub"};
    if (c.targetKept) {
      kept.push_back("t.bin");
      EXPECT_TRUE(Contents(site_.Home() / "t.bin") == Pattern(kTarget, 1));
    }
    EXPECT_EQ(names, kept);
    ExpectTheRestFitsAndNoByteMore();
  }
}

INSTANTIATE_TEST_SUITE_P(Uploads, WebUploadTemporaryTest, ::testing::Values("web", "form"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kest::test::ftp

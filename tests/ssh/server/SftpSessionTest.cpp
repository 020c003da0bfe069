// The SFTP engine over a temporary folder: requests as a client sends them, replies checked.
#include "ssh/server/SftpSession.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SftpTestClient.h"
#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/Quota.h"
#include "platform/CUT_StringList.h"
#include "records/CSUser.h"
#include "ssh/server/SftpEvents.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using sftp_test::Bytes;
using sftp_test::Field;
using sftp_test::Packet;
using sftp_test::Reply;

// Bits of the flags field of an OPEN, to be joined: kWrite | kCreate | kTrunc is 0x1A.
constexpr uint32_t kRead = 1, kWrite = 2, kCreate = 8, kTrunc = 0x10, kExcl = 0x20;

// An existing file is overwritten. The stream is a temporary, closed at the end of the statement,
// so the text is in the file before the next request looks at it.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The type and permission bits of a file, as SFTP answers them.
uint32_t ModeOf(const fs::path& path) {
  struct stat info {};
  // An existing file has type bits, so 0 can only mean that stat failed. Links are followed.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & (S_IFMT | 0777);
}

// A file that can't be opened reads as an empty string, so compare with a text that is not empty
// when the file has to exist.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// While it lives, the soft limit of descriptors is the lowest one free: every further open fails
// for want of descriptors.
class NoDescriptorsLeft {
public:
  NoDescriptorsLeft() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    // dup gives the lowest free number. With 0 to 9 in use it is 10, and a soft limit of 10 allows
    // numbers up to 9, all taken. Descriptors already open keep working.
    const int lowestFree = ::dup(STDERR_FILENO);
    ::close(lowestFree);
    // The hard limit stays as it was; a lowered one could not be raised again by an ordinary
    // process, and the destructor has to put the soft limit back.
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  }
  ~NoDescriptorsLeft() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }
  // A copy would restore the limit a second time, perhaps while the first object still relies on
  // it.
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

private:
  rlimit saved_{};
};

// Gives all of `data` to the engine (the test outputs are never full).
bool Feed(ssh::SftpSession& engine, std::span<const uint8_t> data) {
  // OnReceive moves the start of `data` past what it took, so an empty span afterwards means that
  // all was consumed. Bytes may remain only when the engine has closed.
  const bool open = engine.OnReceive(data);
  EXPECT_TRUE(!open || data.empty());
  return open;
}

// Records what the engine reports, in order.
struct RecordingEvents : ssh::SftpEvents {
  // The number passed with the text is dropped, so the tests compare wording and order only.
  void Log(int, const std::string& text) override { lines.push_back(text); }
  // As session::AfterTransfer: the command when due, the notification, a failure's text.
  bool AfterTransfer(const ssh::SftpTransfer& t, bool commandDue) override {
    if (commandDue) lines.push_back("command " + t.clientPath);
    lines.push_back("notify " + t.clientPath);
    // A failure needs both a command that is due and a result of 0. The false returned then makes
    // the engine answer the CLOSE with a failure.
    const bool failed = commandDue && commandResult == 0;
    if (failed) lines.push_back("command failed");
    return !failed;
  }
  // A clock that moves only by the pauses.
  int64_t NowMillis() override { return clock; }
  // Advances the clock without sleeping, so tests of waiting run at once. The false returned when
  // the total reaches `stopAfter` tells the engine to give up its wait.
  bool Pause(int millis) override {
    clock += millis;
    paused += millis;
    return paused < stopAfter;
  }
  // The default -1 lets a due command succeed; a test sets 0 to make it fail.
  int commandResult = -1;
  std::vector<std::string> lines;
  int64_t clock = 5000;
  int64_t paused = 0;
  int64_t stopAfter = INT64_MAX;
};

// A locked home "alice" with a file, a folder, a download-only folder "dl", a folder "secret"
// without rights, links in and out, and a sibling folder outside.
class SftpSessionTest : public ::testing::Test {
public:
  void SetUp() override {
    // The temporary folder may itself lie behind a link; the canonical form keeps the root
    // comparable with resolved paths. The closing slash lets names be appended directly.
    root = fs::canonical(temp.path()).string() + "/";
    home = root + "alice/";
    for (const char* folder : {"alice/docs", "alice/dl", "alice/secret", "outside"})
      fs::create_directories(root + folder);
    Write(home + "a.txt", "hello");
    Write(home + "dl/f.txt", "keep");
    Write(root + "outside/x.txt", "outside");
    // Both links use absolute targets: "leak" ends outside the home, "alias" on a file within it.
    // They tell a refusal of links as such from a refusal of what lies outside.
    fs::create_symlink(root + "outside/x.txt", home + "leak");
    fs::create_symlink(home + "a.txt", home + "alias");
    ASSERT_EQ(area.SetRoot(root), 1);
    area.SetLocked(true);
    area.SetLockedHome(home);
    area.SetCurrentFolder(home);
    const std::string dl = home + "dl/";
    const std::string secret = home + "secret/";
    area.SetRights(
        [dl, secret](const std::string& path, int kind, int) {
          // The slash is added so that the folder itself, asked for as "dl", falls under the same
          // rule as its contents. The path must not be empty, for back() needs a character.
          const std::string folder = path.back() == '/' ? path : path + "/";
          if (IsWithinFolder(folder, secret)) return kRightRefused;
          // In "dl" only reading and listing pass; creating, writing, removing and the like are
          // refused. "secret" was tested before, so there even a read is refused.
          if (IsWithinFolder(folder, dl) && kind != kAccessRead && kind != kAccessList)
            return kRightRefused;
          return kRightAllowed;
        },
        [](const std::string&, const std::string&, bool) { return false; }, [] { return false; });
    Start();
  }

  // Replaces the engine by one over the same area, output and events, at version 3. A test that
  // changes `settings` calls this afterwards to work with them. The new engine is built before the
  // former one is destroyed.
  void Start() {
    engine = std::make_unique<ssh::SftpSession>(area, user, settings, out, events);
    Init(3);
  }

  // Sends the INIT (type 1) and drops the VERSION reply, so that the next Ask finds nothing but
  // its own answer in `out`.
  void Init(uint32_t version) {
    ASSERT_TRUE(Feed(*engine, Packet(1, {Field::Int(version)})));
    (void)out.Take(3);
  }

  // Sends one request and returns its one reply.
  Reply Ask(uint8_t type, std::initializer_list<Field> fields) {
    // `out` has to be empty before the call, since a reply left over would be counted with this
    // one. Replies are decoded by the negotiated version, as attributes and STATUS differ between
    // versions.
    EXPECT_TRUE(Feed(*engine, Packet(type, fields)));
    std::vector<Reply> replies = out.Take(engine->Version());
    EXPECT_EQ(replies.size(), 1u);
    // Without a reply the test goes on with an empty one, and its own expectations fail instead of
    // an access to a missing element.
    return replies.empty() ? Reply{} : replies.front();
  }

  // The attributes carry no fields: flags 0, and the type byte in version 4.
  Reply Open(const std::string& path, uint32_t flags) {
    if (engine->Version() >= 4)
      return Ask(
          3, {Field::Int(7), Field::Str(path), Field::Int(flags), Field::Int(0), Field::Byte(1)});
    return Ask(3, {Field::Int(7), Field::Str(path), Field::Int(flags), Field::Int(0)});
  }
  // These helpers use fixed request ids (7 to 10); as each request is answered before the next is
  // sent, the ids need not be unique.
  Reply Close(const std::string& handle) { return Ask(4, {Field::Int(8), Field::Str(handle)}); }
  Reply ReadAt(const std::string& handle, uint64_t offset, uint32_t length) {
    return Ask(5, {Field::Int(9), Field::Str(handle), Field::Int64(offset), Field::Int(length)});
  }
  Reply WriteAt(const std::string& handle, uint64_t offset, const std::string& data) {
    return Ask(6, {Field::Int(10), Field::Str(handle), Field::Int64(offset), Field::Str(data)});
  }

  // Declared first and so destroyed last, after everything that works on the folder.
  kest::test::TempHome temp;
  std::string root;
  std::string home;
  session::FileArea area;
  CSUser user;
  ssh::SftpSettings settings;
  sftp_test::Collector out;
  RecordingEvents events;
  // Declared last and so destroyed first: an engine that ends with files open still logs them to
  // `events`, which must be alive then.
  std::unique_ptr<ssh::SftpSession> engine;
};

TEST_F(SftpSessionTest, VersionNegotiation) {
  // The answer is the lower of the version asked for and the highest one allowed: 6 gives 3 or 4
  // depending on the setting, while 2 stays 2.
  const struct {
    bool allow4;
    uint32_t asked;
    uint32_t expected;
  } cases[] = {{false, 6, 3}, {true, 6, 4}, {true, 3, 3}, {false, 2, 2}};
  for (const auto& c : cases) {
    settings.allowVersion4 = c.allow4;
    // Not through Start(), because Init would swallow the VERSION reply that is checked here.
    engine = std::make_unique<ssh::SftpSession>(area, user, settings, out, events);
    ASSERT_TRUE(Feed(*engine, Packet(1, {Field::Int(c.asked)})));
    const std::vector<Reply> replies = out.Take(3);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, 2);
    EXPECT_EQ(replies[0].version, c.expected) << c.asked;
  }
  // Below version 3 a STATUS carries no message.
  const Reply reply = Ask(19, {Field::Int(5), Field::Str("x")});
  // Ask went to the engine of the last case, which settled on version 2, so that case has to stay
  // last.
  EXPECT_EQ(reply.code, 8u);
  EXPECT_EQ(reply.message, "");
}

TEST_F(SftpSessionTest, RequestsAnswerTheirStatus) {
  // The request is only built here and sent later in the loop, so the path and the flags are
  // captured by value.
  const auto open = [](std::string path, uint32_t flags) {
    return [=](SftpSessionTest& t) { return t.Open(path, flags); };
  };
  const auto ask = [](uint8_t type, std::vector<std::string> strings, uint32_t tail = 0) {
    return [=](SftpSessionTest& t) {
      // For SETSTAT and MKDIR the tail is the attribute flags, 0 for none. For requests without
      // attributes, such as REMOVE or STAT, it is a surplus field that must not disturb the
      // answer.
      if (strings.size() == 1)
        return t.Ask(type, {Field::Int(1), Field::Str(strings[0]), Field::Int(tail)});
      // RENAME takes two paths and nothing after them, so the tail is not sent.
      if (strings.size() == 2)
        return t.Ask(type, {Field::Int(1), Field::Str(strings[0]), Field::Str(strings[1])});
      // Three strings are the name of an extension and its two paths, with the tail behind them.
      return t.Ask(type, {Field::Int(1), Field::Str(strings[0]), Field::Str(strings[1]),
                          Field::Str(strings[2]), Field::Int(tail)});
    };
  };
  const struct {
    const char* what;
    std::function<Reply(SftpSessionTest&)> send;
    uint8_t type;   // expected reply type
    uint32_t code;  // for STATUS
    const char* message;
  } cases[] = {
      {"open missing", open("nope.txt", kRead), 101, 2, "No such file"},
      {"open existing", open("a.txt", kRead), 102, 0, ""},
      {"open absolute", open("/a.txt", kRead), 102, 0, ""},
      {"create new", open("new.txt", kWrite | kCreate), 102, 0, ""},
      {"create exclusive over a file", open("a.txt", kWrite | kCreate | kExcl), 101, 4, "Failure"},
      {"truncate of a missing file creates it", open("t.txt", kWrite | kTrunc), 102, 0, ""},
      {"open above the home", open("../outside/x.txt", kRead), 101, 3, "Permission denied"},
      {"open absolute above", open("/../outside/x.txt", kRead), 101, 3, "Permission denied"},
      {"link out", open("leak", kRead), 101, 3, "Permission denied"},
      {"link in, links off", open("alias", kRead), 101, 3, "Permission denied"},
      {"missing folder", open("no/such.txt", kRead), 101, 2, "No such file"},
      {"folder opened as file", open("docs", kRead), 101, 3, "Permission denied"},
      {"download-only read", open("dl/f.txt", kRead), 102, 0, ""},
      {"download-only create", open("dl/n.txt", kCreate), 101, 3, "Permission denied"},
      {"download-only trunc", open("dl/f.txt", kRead | kTrunc), 101, 3, "Permission denied"},
      {"no rights", open("secret/s.txt", kRead), 101, 3, "Permission denied"},
      {"remove missing", ask(13, {"nope"}), 101, 2, "No such file"},
      {"remove download-only", ask(13, {"dl/f.txt"}), 101, 3, "Permission denied"},
      {"mkdir existing", ask(14, {"docs"}), 101, 4, "Failure"},
      {"mkdir new", ask(14, {"made"}), 101, 0, "Success"},
      {"mkdir in download-only", ask(14, {"dl/made"}), 101, 3, "Permission denied"},
      {"rmdir missing", ask(15, {"gone"}), 101, 2, "No such file"},
      {"rmdir of a file", ask(15, {"a.txt"}), 101, 2, "No such file"},
      {"rename onto a file", ask(18, {"a.txt", "dl/f.txt"}), 101, 3, "Permission denied"},
      {"rename onto existing", ask(18, {"a.txt", "alias"}), 101, 4, "Filename exists"},
      {"rename into download-only", ask(18, {"a.txt", "dl/a.txt"}), 101, 3, "Permission denied"},
      {"readlink", ask(19, {"alias"}), 101, 8, "Operation unsupported"},
      {"symlink", ask(20, {"a", "b"}), 101, 8, "Operation unsupported"},
      {"unknown extension", ask(200, {"statvfs@openssh.com", "/"}), 101, 8,
       "Operation unsupported"},
      {"copy onto existing",
       ask(200,
           {
               "copy-file",
               "a.txt",
               "docs/../alias",
           },
           1),
       101, 4, "Filename exists"},
      {"copy into download-only", ask(200, {"copy-file", "a.txt", "dl/c.txt"}, 0), 101, 3,
       "Permission denied"},
      {"copy onto itself", ask(200, {"copy-file", "a.txt", "a.txt"}, 0), 101, 4, "Filename exists"},
      {"stat missing", ask(17, {"nope"}), 101, 2, "No such file"},
      {"stat above", ask(17, {".."}), 101, 3, "Permission denied"},
      {"stat file", ask(17, {"a.txt"}), 105, 0, ""},
      {"setstat in download-only", ask(9, {"dl/f.txt"}, 0), 101, 3, "Permission denied"},
      {"opendir no rights", ask(11, {"secret"}), 101, 3, "Permission denied"},
      {"opendir missing", ask(11, {"nope"}), 101, 2, "No such file"},
      {"path longer than the system allows", ask(17, {std::string(5000, 'p')}), 101, 4, "Failure"},
      {"name longer than the system allows", open(std::string(300, 'n').c_str(), kRead), 101, 4,
       "Failure"},
      {"path with a NUL", ask(17, {std::string("a.txt\0x", 7)}), 101, 2, "No such file"},
  };
  for (const auto& c : cases) {
    // The cases share one home and run in order: a.txt has to survive the refused renames and
    // copies for "stat file" to find it. The five handles opened on the way stay open, well below
    // the limit of 64.
    const Reply reply = c.send(*this);
    EXPECT_EQ(reply.type, c.type) << c.what;
    // Only a STATUS has a code and a text; in the rows that expect a handle or attributes those
    // two columns are not compared.
    if (c.type == 101) {
      EXPECT_EQ(reply.code, c.code) << c.what;
      EXPECT_EQ(reply.message, c.message) << c.what;
    }
  }
  // A refusal must also leave the disk alone: the exclusive create may not empty a.txt, nor the
  // refused truncation dl/f.txt.
  EXPECT_EQ(ReadFile(home + "a.txt"), "hello");
  EXPECT_EQ(ReadFile(home + "dl/f.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(home + "made"));
  EXPECT_FALSE(fs::exists(home + "dl/made"));
}

// Without a descriptor to spare, a file request answers "Permission denied" as its other errors
// do; a listing answers "Failure", for its folder may well exist.
TEST_F(SftpSessionTest, AWantOfDescriptorsRefusesFilesAndFailsListings) {
  const struct {
    uint8_t type;
    uint32_t flags;  // of an OPEN
    const char* path;
    uint32_t code;
  } cases[] = {
      {3, kRead, "a.txt", 3},               // OPEN to read
      {3, kWrite | kCreate, "new.txt", 3},  // OPEN to create
      {13, 0, "a.txt", 3},                  // REMOVE
      {17, 0, "a.txt", 3},                  // STAT
      {14, 0, "made", 3},                   // MKDIR
      {11, 0, "docs", 4},                   // OPENDIR
  };
  // The codes are gathered while the limit holds and compared after it is lifted, so that nothing
  // but the requests runs short of descriptors.
  std::vector<uint32_t> answered;
  {
    const NoDescriptorsLeft none;
    for (const auto& c : cases) {
      // Of these requests only MKDIR reads the last field, as empty attributes; for the others it
      // is surplus.
      answered.push_back(
          c.type == 3 ? Open(c.path, c.flags).code
                      : Ask(c.type, {Field::Int(1), Field::Str(c.path), Field::Int(0)}).code);
    }
  }
  for (size_t i = 0; i < answered.size(); ++i)
    EXPECT_EQ(answered[i], cases[i].code) << int{cases[i].type} << " " << cases[i].path;
  // The refused REMOVE, OPEN and MKDIR must have changed nothing.
  EXPECT_TRUE(fs::exists(home + "a.txt"));
  EXPECT_FALSE(fs::exists(home + "new.txt"));
  EXPECT_FALSE(fs::exists(home + "made"));
}

// Setting the size to 0 empties a file just as a truncating open does, so the right to write has
// to be checked on this way too. Flag 0x1 announces the size.
TEST_F(SftpSessionTest, SetstatSizeZeroInDownloadOnlyFolderLeavesTheFile) {
  const Reply reply =
      Ask(9, {Field::Int(1), Field::Str("dl/f.txt"), Field::Int(1), Field::Int64(0)});
  EXPECT_EQ(reply.code, 3u);
  EXPECT_EQ(ReadFile(home + "dl/f.txt"), "keep");
}

TEST_F(SftpSessionTest, LinksAreFollowedOnlyInsideWhenAllowed) {
  settings.allowLinks = true;
  Start();
  // Allowing links does not widen the home: "alias" resolves to a file inside and opens, while
  // "leak" is still refused for where it ends.
  EXPECT_EQ(Open("alias", kRead).type, 102);
  EXPECT_EQ(Open("leak", kRead).code, 3u);
}

TEST_F(SftpSessionTest, WriteThenReadBack) {
  const Reply opened = Open("up.bin", kWrite | kCreate | kTrunc);
  ASSERT_EQ(opened.type, 102);
  // More than one READ may return, so the cap on the reply can be seen below.
  const std::string big(200000, 'x');
  EXPECT_EQ(WriteAt(opened.text, 0, big).code, 0u);
  EXPECT_EQ(WriteAt(opened.text, 200000, "tail").code, 0u);
  EXPECT_EQ(ReadAt(opened.text, 0, 10).code, 3u);  // opened for writing only
  EXPECT_EQ(Close(opened.text).code, 0u);
  EXPECT_EQ(fs::file_size(home + "up.bin"), 200004u);

  const Reply reading = Open("up.bin", kRead);
  ASSERT_EQ(reading.type, 102);
  // The first handle is closed by now, yet its name is not given out again, so a client that kept
  // it can't reach the new file by mistake.
  EXPECT_NE(reading.text, opened.text);
  const Reply first = ReadAt(reading.text, 0, 1000000);
  EXPECT_EQ(first.type, 103);
  // A READ for more than the cap is shortened, not refused; the client asks again from the offset
  // it has reached.
  EXPECT_EQ(first.text.size(), ssh::SftpSession::kMaxRead);
  // Near the end the reply holds what there is: 4 of the 100 bytes asked for.
  EXPECT_EQ(ReadAt(reading.text, 200000, 100).text, "tail");
  // The offset equals the file size of 200004, so no byte is left and the answer is a STATUS, not
  // an empty DATA.
  const Reply end = ReadAt(reading.text, 200004, 100);
  EXPECT_EQ(end.code, 1u);
  EXPECT_EQ(end.message, "End of file");
  EXPECT_EQ(WriteAt(reading.text, 0, "no").code, 3u);
  // An unknown handle gets code 1, the same as the end of a file, for reads and writes alike; a
  // closed handle counts as unknown.
  EXPECT_EQ(ReadAt("nope", 0, 10).code, 1u);
  EXPECT_EQ(WriteAt("nope", 0, "x").code, 1u);
  EXPECT_EQ(Close(reading.text).code, 0u);
  EXPECT_EQ(ReadAt(reading.text, 0, 10).code, 1u);  // closed
}

TEST_F(SftpSessionTest, HandleTablesHoldSixtyFourOfEachKind) {
  std::vector<std::string> handles;
  // Files and listings are opened in turn, which shows that each kind has its own limit: 128
  // handles are open in the end.
  for (int i = 0; i < 64; ++i) {
    const Reply reply = Open("a.txt", kRead);
    ASSERT_EQ(reply.type, 102) << i;
    handles.push_back(reply.text);
    const Reply dir = Ask(11, {Field::Int(2), Field::Str("docs")});
    ASSERT_EQ(dir.type, 102) << i;
    handles.push_back(dir.text);
  }
  EXPECT_EQ(Open("a.txt", kRead).code, 4u);
  EXPECT_EQ(Ask(11, {Field::Int(2), Field::Str("docs")}).code, 4u);
  // std::unique only finds neighbours, hence the sort. No handle may occur twice, not even one of
  // a file and one of a listing, since CLOSE gets nothing but the handle.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
  EXPECT_EQ(Close(handles[0]).code, 0u);
  // After the sort the closed handle may be of either kind, so only the sum is known: 128 less 1.
  EXPECT_EQ(engine->Handles().FileCount() + engine->Handles().ListingCount(), 127u);
}

// The engines of one connection share its caps: the files and the folder listings open over all
// its channels; what an engine held leaves the tally with it.
TEST_F(SftpSessionTest, EnginesOfOneConnectionShareItsCaps) {
  Write(home + "docs/x.txt", "x");
  ssh::SessionTally tally;
  settings.tally = &tally;
  Start();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Open("a.txt", kRead).type, 102) << i;
    ASSERT_EQ(Ask(11, {Field::Int(1), Field::Str("docs")}).type, 102) << i;
  }
  // The first engine is kept alive with its 40 files and 40 listings; otherwise Start() would
  // destroy it and its share would leave the tally.
  std::unique_ptr<ssh::SftpSession> first = std::move(engine);
  Start();
  // 40 and 24 make 64. This engine alone is far below its own limit, so the refusals that follow
  // can only come from the shared tally.
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(Open("a.txt", kRead).type, 102) << i;
    ASSERT_EQ(Ask(11, {Field::Int(1), Field::Str("docs")}).type, 102) << i;
  }
  const Reply refused = Open("a.txt", kRead);
  EXPECT_EQ(refused.code, 4u);
  EXPECT_EQ(refused.message, "Failure");
  EXPECT_EQ(events.lines.back(), "SFTP request refused: 64 files open on this connection");
  EXPECT_EQ(Ask(11, {Field::Int(1), Field::Str("docs")}).code, 4u);
  EXPECT_EQ(events.lines.back(), "SFTP request refused: 64 folders open on this connection");

  // Gives back 40 of each kind without a single CLOSE, so the next OPENDIR succeeds.
  first.reset();
  const Reply again = Ask(11, {Field::Int(1), Field::Str("docs")});
  EXPECT_EQ(Ask(12, {Field::Int(2), Field::Str(again.text)}).names,
            std::vector<std::string>{"x.txt"});
  // The tally is a local of this test while the fixture's engine would live on after it, so the
  // engine has to go first. Both counts must then be back at 0.
  engine.reset();
  EXPECT_EQ(tally.OpenFiles(), 0u);
  EXPECT_EQ(tally.OpenListings(), 0u);
}

TEST_F(SftpSessionTest, FramingOfSplitMergedAndOversizedPackets) {
  // Byte by byte: one answer once complete.
  const Bytes stat = Packet(17, {Field::Int(3), Field::Str("a.txt")});
  // Stops one byte short of the end; the last byte is sent on its own below and must bring the
  // answer.
  for (size_t i = 0; i + 1 < stat.size(); ++i) {
    ASSERT_TRUE(Feed(*engine, std::span<const uint8_t>(&stat[i], 1)));
    EXPECT_TRUE(out.Take(3).empty());
  }
  ASSERT_TRUE(Feed(*engine, std::span<const uint8_t>(&stat.back(), 1)));
  EXPECT_EQ(out.Take(3).size(), 1u);

  // Two requests in one piece: two answers in order.
  Bytes merged = Packet(17, {Field::Int(4), Field::Str("a.txt")});
  const Bytes second = Packet(17, {Field::Int(5), Field::Str("nope")});
  merged.insert(merged.end(), second.begin(), second.end());
  ASSERT_TRUE(Feed(*engine, merged));
  const std::vector<Reply> replies = out.Take(3);
  ASSERT_EQ(replies.size(), 2u);
  // The ids show that the replies keep the order of the requests, with the failing one second.
  EXPECT_EQ(replies[0].id, 4u);
  EXPECT_EQ(replies[1].id, 5u);
  EXPECT_EQ(replies[1].code, 2u);

  // A truncated request is a bad message.
  const Bytes shortOpen = Packet(3, {Field::Int(6), Field::Int(40)});
  ASSERT_TRUE(Feed(*engine, shortOpen));
  EXPECT_EQ(out.Take(3).at(0).code, 5u);

  // A length of 0 has no room even for the type byte, 0x80000000 is negative when taken as a
  // signed number, and the last value is one past the limit. The stream can't be followed after
  // such a length, so the engine closes.
  for (const uint32_t length : {0u, 0x80000000u, ssh::kSftpMaxPacketLength + 1}) {
    ssh::SftpSession fresh(area, user, settings, out, events);
    // The length in big-endian order, then the type byte of an INIT.
    const uint8_t header[] = {static_cast<uint8_t>(length >> 24),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length), 1};
    EXPECT_FALSE(Feed(fresh, header)) << length;
    // Even a well-formed request is refused from now on, which is why each length gets an engine
    // of its own.
    EXPECT_FALSE(Feed(fresh, stat)) << "stays closed";
  }
  // The largest WRITE fits.
  const Reply opened = Open("big.bin", kWrite | kCreate);
  // The packet limit has to leave room for the type, id, handle, offset and data length on top of
  // kSftpMaxData bytes.
  EXPECT_EQ(WriteAt(opened.text, 0, std::string(ssh::kSftpMaxData, 'b')).code, 0u);
}

TEST_F(SftpSessionTest, AFullOutputStopsTheTakingOfRequests) {
  // An output that holds one reply at a time.
  struct OneAtATime : sftp_test::Collector {
    bool Full() const override { return waiting; }
    // Turns the output full with each reply, so the engine has to look at Full() before every
    // request, not just once per call.
    void Send(std::span<const uint8_t> packet) override {
      Collector::Send(packet);
      waiting = true;
    }
    bool waiting = false;
  } small;
  ssh::SftpSession bounded(area, user, settings, small, events);
  Bytes requests;
  for (uint32_t id = 1; id <= 3; ++id) {
    const Bytes one = Packet(17, {Field::Int(id), Field::Str("a.txt")});
    requests.insert(requests.end(), one.begin(), one.end());
  }
  std::span<const uint8_t> data(requests);
  for (uint32_t id = 1; id <= 3; ++id) {
    // Called directly and not through Feed, which expects everything to be taken. Each call
    // answers one request and leaves the rest in `data` for the next one.
    ASSERT_TRUE(bounded.OnReceive(data));
    const std::vector<Reply> replies = small.Take(3);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, id);
    // What could not be answered stays with the caller, so the span runs empty only with the third
    // request.
    EXPECT_EQ(data.empty(), id == 3);
    // Room again, as if the reply had been sent to the client.
    small.waiting = false;
  }
}

TEST_F(SftpSessionTest, DownloadLimitWaitsUntilTheAverageIsWithinIt) {
  Write(home + "big.bin", std::string(10000, 'd'));
  settings.downloadLimit = 1000;  // bytes per second
  Start();
  const Reply opened = Open("big.bin", kRead);
  EXPECT_EQ(ReadAt(opened.text, 0, 3000).text.size(), 3000u);
  EXPECT_EQ(events.paused, 3000);  // 3000 bytes at 1000 a second
  // In all 3500 bytes need 3500 ms and 3001 have passed. The 499 missing are waited for as one
  // full second, which brings the pauses to 4000.
  events.clock += 1;
  EXPECT_EQ(ReadAt(opened.text, 3000, 500).text.size(), 500u);
  EXPECT_EQ(events.paused, 4000);  // whole seconds of waiting

  // A stopping server ends the wait.
  events.stopAfter = 4500;
  events.clock += 1;
  // 9500 bytes would need 9500 ms, but Pause returns false when the total reaches 4500. The wait
  // is made of short pauses, so it ends right there, and the data is still delivered in full.
  EXPECT_EQ(ReadAt(opened.text, 3500, 6000).text.size(), 6000u);
  EXPECT_EQ(events.paused, 4500);
}

TEST_F(SftpSessionTest, AFailedOpenIsRepeatedAsTheDomainSays) {
  settings.openRetries = 2;
  Start();
  // Drops what was logged up to here, since the whole log is compared below.
  events.lines.clear();
  EXPECT_EQ(Open("later.txt", kRead).code, 2u);
  // Two retries with a second of waiting for each; the file never appears, so the answer is the
  // usual code for a missing one.
  EXPECT_EQ(events.paused, 2000);
  EXPECT_EQ(events.lines, (std::vector<std::string>{
                              "File error 2 on open - " + home + "later.txt, retry #1",
                              "File error 2 on open - " + home + "later.txt, 2 retries failed"}));
}

// The write that would take the user past the quota is refused before it is made.
TEST_F(SftpSessionTest, QuotaRefusesTheWriteThatWouldPassItAndTheNextUpload) {
  // A limit of 1 MiB with all but 10 bytes used.
  const auto quota = std::make_shared<UserQuota>(1, 1048576 - 10);  // MiB
  area.SetQuota(quota);
  const Reply opened = Open("q.bin", kWrite | kCreate);
  ASSERT_EQ(opened.type, 102);
  EXPECT_EQ(WriteAt(opened.text, 0, "12345").code, 0u);
  // Five bytes are left by now and 100 are sent. The write is refused whole, not cut to fit, and
  // the handle stays usable for a smaller one.
  const Reply over = WriteAt(opened.text, 5, std::string(100, 'q'));
  EXPECT_EQ(over.code, 5u);
  EXPECT_EQ(over.message, "Quota Exceeded");
  EXPECT_NE(
      std::find(events.lines.begin(), events.lines.end(), "Upload of q.bin denied, quota failed"),
      events.lines.end());
  EXPECT_EQ(WriteAt(opened.text, 5, "67890").code, 0u);  // up to the quota itself
  EXPECT_EQ(Close(opened.text).code, 0u);
  EXPECT_EQ(ReadFile(home + "q.bin"), "1234567890");
  // Nothing is left of the quota, so a new upload is refused at the OPEN already, with code 3
  // instead of the 5 given to a write.
  EXPECT_EQ(Open("q2.bin", kWrite | kCreate).code, 3u);
  const Reply reading = Open("q.bin", kRead);
  ASSERT_EQ(reading.type, 102);
  EXPECT_EQ(Ask(13, {Field::Int(1), Field::Str("q.bin")}).code, 0u);
  EXPECT_EQ(quota->Used(), 1048576);  // the handle still holds the removed file
  EXPECT_EQ(Close(reading.text).code, 0u);
  // The 10 bytes are given back at the last close, when the system frees the removed file.
  EXPECT_EQ(quota->Used(), 1048576 - 10);
}

// Replies of at most 101 entries, up to the domain's listing limit ("DLMT") when one is set.
TEST_F(SftpSessionTest, ListingGivesAtMost101EntriesPerReply) {
  for (int i = 0; i < 250; ++i) Write(home + "docs/f" + std::to_string(i), "12345");
  Write(home + "docs/.hidden", "");
  // 101 + 101 + 48 makes the 250 visible files, so ".hidden" is not listed. With a limit of 150
  // the second reply stops at 49.
  const struct {
    int64_t limit;
    std::vector<size_t> counts;
  } cases[] = {{0, {101, 101, 48}}, {150, {101, 49}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    settings.listingLimit = c.limit;
    Start();
    const Reply dir = Ask(11, {Field::Int(1), Field::Str("/docs/")});
    ASSERT_EQ(dir.type, 102);
    std::vector<size_t> counts;
    // The bound keeps the test from running forever if the end of the listing is never reported;
    // three replies and the final STATUS need four rounds.
    for (int i = 0; i < 5; ++i) {
      const Reply reply = Ask(12, {Field::Int(2), Field::Str(dir.text)});
      if (reply.type != 104) {
        EXPECT_EQ(reply.code, 1u);
        break;
      }
      counts.push_back(reply.names.size());
      if (i == 0) {
        // The attributes carry the real mode of the file, while the long line is compared with a
        // fixed text.
        EXPECT_EQ(reply.permissions[0], ModeOf(home + "docs/" + reply.names[0]));
        const std::string& line = reply.longNames[0];
        // The 43 characters end after the size; the date behind them depends on the moment of the
        // test and is left out.
        EXPECT_EQ(line.substr(0, 43), "-rw-rw-rw-   1     root     root         5 ");
        EXPECT_EQ(line.substr(line.size() - reply.names[0].size()), reply.names[0]);
      }
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(Close(dir.text).code, 0u);
  }
}

TEST_F(SftpSessionTest, ListingOfAPatternOrAFileGivesTheMatchingEntries) {
  for (const char* name : {"one.txt", "two.txt", "three.log", ".dot.txt"})
    Write(home + "docs/" + name, "x");
  // "*.txt" does not take in ".dot.txt", and a path that names a file lists just that file. A
  // pattern without a match still opens and gives no names.
  const struct {
    const char* path;
    std::vector<std::string> names;
  } cases[] = {
      {"docs/*.txt", {"one.txt", "two.txt"}},
      {"docs/t*", {"three.log", "two.txt"}},
      {"docs/one.txt", {"one.txt"}},
      {"docs/n?ne", {}},
  };
  for (const auto& c : cases) {
    const Reply dir = Ask(11, {Field::Int(1), Field::Str(c.path)});
    ASSERT_EQ(dir.type, 102) << c.path;
    const Reply names = Ask(12, {Field::Int(2), Field::Str(dir.text)});
    std::vector<std::string> listed = names.names;
    // A folder is read in no fixed order, so the names are sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.names) << c.path;
  }
  // The rights of the folder apply to a pattern in it as well, so the wildcard is no way round
  // them.
  EXPECT_EQ(Ask(11, {Field::Int(3), Field::Str("secret/*")}).code, 3u);
}

TEST_F(SftpSessionTest, RealpathAnswersClientPaths) {
  // ".." stops at the home, which the client sees as "/". A last name that does not exist is
  // answered, since a client may be about to create it, but a missing folder before it gives code
  // 2. 0x4000 is the type bit of a folder.
  const struct {
    const char* path;
    const char* name;      // "" for a STATUS reply
    uint32_t permissions;  // or the STATUS code
  } cases[] = {
      {".", "/", 0x4000},
      {"", "/", 0x4000},
      {"..", "/", 0x4000},
      {"docs/", "/docs", 0x4000},
      {"/docs/.", "/docs", 0x4000},
      {"a.txt", "/a.txt", 0},
      {"nope/x", "", 2},
      {"docs/new.txt", "/docs/new.txt", 0},
      {"alias", "", 3},
      {"leak", "", 3},
      {"/../../x", "/", 0x4000},
  };
  for (const auto& c : cases) {
    const Reply reply = Ask(16, {Field::Int(1), Field::Str(c.path)});
    // An empty name marks the rows that expect a STATUS; there the permissions column holds its
    // code.
    if (*c.name == '\0') {
      EXPECT_EQ(reply.code, c.permissions) << c.path;
      continue;
    }
    ASSERT_EQ(reply.type, 104) << c.path;
    EXPECT_EQ(reply.names.at(0), c.name) << c.path;
    EXPECT_EQ(reply.permissions.at(0), c.permissions) << c.path;
  }
}

TEST_F(SftpSessionTest, AttributesAreSetAndReportedInBothVersions) {
  for (const uint32_t version : {3u, 4u}) {
    settings.allowVersion4 = true;
    // Start() would settle on version 3, so the engine is built here and Init asks for the version
    // of this round.
    engine = std::make_unique<ssh::SftpSession>(area, user, settings, out, events);
    Init(version);
    // The second round finds t.bin left over from the first with 2 bytes, hence the truncation.
    const Reply opened = Open("t.bin", kWrite | kCreate | kTrunc);
    ASSERT_EQ(WriteAt(opened.text, 0, "0123456789").code, 0u);
    Reply set;
    if (version == 3) {
      // In version 3 flag 0x8 brings two 32-bit times, access before modify.
      set = Ask(10, {Field::Int(1), Field::Str(opened.text), Field::Int(0x1 | 0x8), Field::Int64(4),
                     Field::Int(1000), Field::Int(1500000000)});
    } else {
      // In version 4 a type byte follows the flags, and each time has its own flag and 64 bits;
      // 0x20 is the modify time alone.
      set = Ask(10, {Field::Int(1), Field::Str(opened.text), Field::Int(0x1 | 0x20), Field::Byte(1),
                     Field::Int64(4), Field::Int64(1500000000)});
    }
    EXPECT_EQ(set.code, 0u) << version;
    const Reply stat = Ask(8, {Field::Int(2), Field::Str(opened.text)});
    ASSERT_EQ(stat.type, 105);
    // The ten bytes written were cut to 4 by the size in the FSETSTAT.
    EXPECT_EQ(stat.sizes.at(0), 4u);
    EXPECT_EQ(stat.modifyTime, 1500000000u);
    EXPECT_EQ(stat.permissions.at(0), ModeOf(home + "t.bin"));
    // The flags tell which fields the reply carries; they depend on the version and not on what
    // was set before.
    EXPECT_EQ(stat.attrFlags, version == 3 ? 0x0Fu : 0x25u);
    EXPECT_EQ(Close(opened.text).code, 0u);
    // SETSTAT by path with the size only.
    const Reply bySize =
        version == 3 ? Ask(9, {Field::Int(3), Field::Str("t.bin"), Field::Int(1), Field::Int64(2)})
                     : Ask(9, {Field::Int(3), Field::Str("t.bin"), Field::Int(1), Field::Byte(1),
                               Field::Int64(2)});
    EXPECT_EQ(bySize.code, 0u);
    // The size alone, set by path after the handle was closed, takes the file from 4 bytes to 2.
    EXPECT_EQ(fs::file_size(home + "t.bin"), 2u);
  }
}

TEST_F(SftpSessionTest, SetstatOfAFolderSetsItsTime) {
  const Reply set = Ask(9, {Field::Int(1), Field::Str("docs"), Field::Int(0x8), Field::Int(1000),
                            Field::Int(1400000000)});
  EXPECT_EQ(set.code, 0u);
  // The clock of the file system may count from another epoch than the system clock, so the
  // expected time is converted before the comparison.
  EXPECT_EQ(
      fs::last_write_time(home + "docs").time_since_epoch(),
      (fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1400000000)))
          .time_since_epoch());
  // A folder takes a time but no size: flag 0x1 on it is refused.
  EXPECT_EQ(Ask(9, {Field::Int(2), Field::Str("docs"), Field::Int(0x1), Field::Int64(0)}).code, 3u);
}

TEST_F(SftpSessionTest, CloseLogsThenRunsTheCommandThenNotifiesThenReplies) {
  const Reply opened = Open("c.txt", kWrite | kCreate);
  ASSERT_EQ(WriteAt(opened.text, 0, "abc").code, 0u);
  events.lines.clear();
  // A due command now fails, and the CLOSE answers code 4 although the data is written and the
  // notification has gone out.
  events.commandResult = 0;
  const Reply closed = Close(opened.text);
  EXPECT_EQ(closed.code, 4u);
  // Guards the indexing below, which would otherwise run past a shorter log.
  ASSERT_GE(events.lines.size(), 4u);
  EXPECT_EQ(events.lines[0], "Upload of " + home + "c.txt, transferred 3 bytes, file size = 3");
  EXPECT_EQ(events.lines[1], "command c.txt");
  EXPECT_EQ(events.lines[2], "notify c.txt");
  EXPECT_EQ(events.lines[3], "command failed");

  // Without a read or write before the close no command runs; the notification still goes.
  const Reply again = Open("c.txt", kRead);
  events.lines.clear();
  // commandResult is still 0, but no command is due, so it has no effect and the CLOSE succeeds.
  EXPECT_EQ(Close(again.text).code, 0u);
  EXPECT_EQ(events.lines, (std::vector<std::string>{
                              "Download of " + home + "c.txt, transferred 0 bytes, file size = 3",
                              "notify c.txt"}));

  // A session ended with a file open logs it as aborted.
  (void)Open("c.txt", kRead);
  events.lines.clear();
  // Destroying the engine stands for the end of a session; the log line has to be written by its
  // destructor.
  engine.reset();
  ASSERT_EQ(events.lines.size(), 1u);
  // rfind with position 0 looks at the start only, so this is a test for the prefix.
  EXPECT_EQ(events.lines[0].rfind("Aborted ", 0), 0u);
}

}  // namespace

TEST_F(SftpSessionTest, VirtualFoldersAreListedReachedAndNamed) {
  fs::create_directories(root + "shared/sub");
  Write(root + "shared/sub/s.txt", "shared");
  CUT_StringList folders;
  // An entry holds the name the client sees, the real folder behind it, and the folder in which
  // the name appears: "pub" shows in the home, "elsewhere" only in docs.
  folders.AddEntry("pub", root + "shared/", home);
  folders.AddEntry("elsewhere", root + "outside/", home + "docs/");
  settings.virtualFolders = &folders;
  Start();
  const Reply dir = Ask(11, {Field::Int(1), Field::Str("/")});
  ASSERT_EQ(dir.type, 102);
  const Reply names = Ask(12, {Field::Int(2), Field::Str(dir.text)});
  // Nothing called "pub" exists on disk in the home, so its name can only come from the list.
  EXPECT_NE(std::find(names.names.begin(), names.names.end(), "pub"), names.names.end());
  EXPECT_EQ(std::find(names.names.begin(), names.names.end(), "elsewhere"), names.names.end());
  // Answers stay in the client's terms and never show the real folder. ".." follows the client's
  // view too: above "/pub" lies "/", not the parent of shared/.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/pub", "/pub"},
               {"/pub/sub/s.txt", "/pub/sub/s.txt"},
               {"/pub/sub/..", "/pub"},
               {"/pub/..", "/"},
               {"/docs/elsewhere", "/docs/elsewhere"}};
  for (const auto& c : cases) {
    const Reply reply = Ask(16, {Field::Int(3), Field::Str(c.path)});
    ASSERT_EQ(reply.type, 104) << c.path;
    EXPECT_EQ(reply.names.at(0), c.name) << c.path;
  }
  // The real file lies outside the locked home; the virtual folder is what makes it reachable.
  const Reply file = Open("/pub/sub/s.txt", kRead);
  ASSERT_EQ(file.type, 102);
  EXPECT_EQ(ReadAt(file.text, 0, 100).text, "shared");
  // A missing file in there is reported as missing (2), not as refused (3) like other paths
  // outside the home.
  EXPECT_EQ(Open("/pub/sub/none.txt", kRead).code, 2u);
}

// The scp exchange over a temporary folder: the client's side fed in, the server's bytes checked.
#include "ssh/server/ScpTransfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/Quota.h"
#include "ssh/server/CopyCommand.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

void Write(const fs::path& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so the text is on disk when the helper returns.
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps what the exchange sends. Like the session's pump, sending drains the output at once and
// tells the exchange there is room again, from inside its own call.
struct RecordingChannel : ssh::ScpChannel {
  void Send(std::span<const uint8_t> bytes) override {
    // The bytes are recorded before the exchange is called back, because OnOutputRoom may send
    // again from inside this call, and the nested bytes have to land after these.
    sent.append(bytes.begin(), bytes.end());
    if (transfer != nullptr) transfer->OnOutputRoom();
  }
  // Reports an output that is never backed up, so the exchange does not have to wait for room
  // here.
  size_t Unsent() const override { return 0; }
  void End(int status) override { exitStatus = status; }
  void Log(int, const std::string& text) override { lines.push_back(text); }
  void SetAction(int action) override { actions.push_back(action); }
  void DataMoved() override {}
  void Pause(int) override {}
  // Points at the exchange that lives on Run's stack, so it is valid only while Run is executing.
  // While it is null, Send only records.
  ssh::ScpTransfer* transfer = nullptr;
  std::string sent;
  // Stays -1 until the exchange calls End, so a copy that never finishes matches neither 0 nor 1.
  int exitStatus = -1;
  std::vector<std::string> lines;
  std::vector<int> actions;
};

// A locked home "alice" with a file, a download-only folder "dl", a folder "secret" without
// rights and a link out to a sibling folder.
class ScpTransferTest : public ::testing::Test {
public:
  void SetUp() override {
    // Resolves symbolic links in the temporary path itself, so that the root and the home are real
    // paths to compare others with.
    root = fs::canonical(temp.path()).string() + "/";
    home = root + "alice/";
    for (const char* folder : {"alice/dl", "alice/secret", "outside"})
      fs::create_directories(root + folder);
    Write(home + "a.txt", "hello");
    Write(home + "dl/f.txt", "keep");
    Write(root + "outside/x.txt", "outside");
    // Both links sit inside the home but lead out of it, one to a file and one to a folder, so a
    // check of the path's text alone would not notice them.
    fs::create_symlink(root + "outside/x.txt", home + "leak");
    fs::create_symlink(root + "outside", home + "away");
    ASSERT_EQ(area.SetRoot(root), 1);
    area.SetLocked(true);
    area.SetLockedHome(home);
    area.SetCurrentFolder(home);
    const std::string dl = home + "dl/";
    const std::string secret = home + "secret/";
    // The callback is kept after SetUp returns, so it captures copies of the two folder names
    // rather than references to locals.
    area.SetRights(
        [dl, secret](const std::string& path, int kind, int) {
          // A path may name the folder itself without its slash; adding one makes "dl" compare
          // like "dl/", so the folder falls under its own rule.
          const std::string folder = path.back() == '/' ? path : path + "/";
          if (IsWithinFolder(folder, secret)) return kRightRefused;
          // In "dl" reading passes and every other kind of access is refused, which lets the tests
          // download from it but not write to it.
          if (IsWithinFolder(folder, dl) && kind != kAccessRead) return kRightRefused;
          return kRightAllowed;
        },
        [](const std::string&, const std::string&, bool) { return false; }, [] { return false; });
  }

  // The resolver refers to this fixture's area, so later changes such as SetQuota apply to it, and
  // it must not outlive the fixture.
  ssh::AreaResolver Resolver() {
    return [this](session::FileOp op, std::string_view path) { return area.Reach(op, path); };
  }

  // Runs an scp command; the client's bytes are fed in pieces of `piece` bytes.
  void Run(const std::string& command, const std::string& client, size_t piece = 7) {
    ssh::ScpRequest request;
    std::string error;
    // A failed assertion here leaves only Run, not the calling test; on a fresh channel the exit
    // status is then still -1, which the caller's check catches.
    ASSERT_TRUE(ssh::ParseScpCommand(command, request, error)) << error;
    ssh::ScpTransfer transfer(request, area, Resolver(), channel);
    // Has to be set before Start, since Start may already send and Send calls back through this
    // pointer.
    channel.transfer = &transfer;
    transfer.Start();
    std::string pending;  // what the channel keeps until the exchange takes it
    for (size_t at = 0; at < client.size() && !transfer.Ended(); at += piece) {
      pending += client.substr(at, piece);
      std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(pending.data()),
                                    pending.size());
      // OnReceive takes the span by reference and moves it past the bytes it used; what is left in
      // it has to be offered again with the next piece.
      transfer.OnReceive(data);
      // Drops just the used bytes: with 10 pending and 3 left in the span, the first 7 go. The
      // span is built anew each round because changing the string invalidates it.
      pending.erase(0, pending.size() - data.size());
    }
    // The end of input is reported even when the exchange has already ended, so OnEof has to cope
    // with that.
    transfer.OnEof();
  }

  kest::test::TempHome temp;
  std::string root;
  std::string home;
  session::FileArea area;
  RecordingChannel channel;
};

// A target that is not a folder keeps the name from the command and ignores the announced one,
// while a folder target takes the announced name. The "zero" case sends three zero bytes as
// content and a fourth as the end byte, so the announced size, not the byte values, has to decide
// where the data stops.
TEST_F(ScpTransferTest, SinkWritesExactlyTheAnnouncedBytes) {
  struct Case {
    std::string command;
    std::string client;
    std::string file;  // relative to the home
    std::string content;
  };
  const std::string big(70000, 'x');
  // The s suffix keeps the zero bytes in these literals; a plain literal would be cut at the first
  // one when converted to a string.
  const std::vector<Case> cases = {
      {"scp -t /new.txt", "C0644 5 other\nhello\0"s, "new.txt", "hello"},
      {"scp -t .", "C0644 0 empty\n\0"s, "empty", ""},
      {"scp -t /", "C0644 3 zero\n\0\0\0\0"s, "zero", std::string(3, '\0')},
      {"scp -d -t dl/../", "C0644 70000 big\n" + big + std::string(1, '\0'), "big", big},
      {"scp -t a.txt", "C0644 2 ignored\nhi\0"s, "a.txt", "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    channel = RecordingChannel{};
    Run(c.command, c.client);
    // The sink answers with one zero byte when it is ready, one for the file line and one after
    // the data.
    EXPECT_EQ(channel.sent, std::string(3, '\0'));
    EXPECT_EQ(channel.exitStatus, 0);
    EXPECT_EQ(ReadFile(home + c.file), c.content);
  }
}

// A client message in place of the data's end byte may arrive in pieces: the sink waits for its
// line instead of spinning on the first byte.
TEST_F(ScpTransferTest, SinkWaitsForAWholeMessageAfterTheData) {
  // Fed one byte at a time, the \1 arrives well before its newline. The text after it has to end
  // up in the log as the reason for status 1.
  Run("scp -t f.txt", "C0644 5 f.txt\nhello\1disk full\n"s, 1);
  EXPECT_EQ(channel.exitStatus, 1);
  EXPECT_NE(std::find(channel.lines.begin(), channel.lines.end(), "scp (status 1) - disk full"),
            channel.lines.end());

  channel = RecordingChannel{};
  // Here the byte after the five announced ones is neither the zero end byte nor the start of a
  // client message, and the copy fails as well.
  Run("scp -t g.txt", "C0644 5 g.txt\nhellox"s);
  EXPECT_EQ(channel.exitStatus, 1);
}

TEST_F(ScpTransferTest, SinkSetsTheModificationTimeWithPreserve) {
  // The first time in the T line is the modification time and the second the access time. They
  // differ by one second so that swapping them would fail the check below.
  Run("scp -p -t t.txt", "T1500000000 0 1500000001 0\nC0644 1 t.txt\nx\0"s);
  EXPECT_EQ(channel.exitStatus, 0);
  struct stat info {};
  ASSERT_EQ(stat((home + "t.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1500000000);
}

TEST_F(ScpTransferTest, SinkRefusalsUseScpErrorLines) {
  struct Case {
    std::string command;
    std::string client;
    std::string message;
  };
  // A path barred by rights answers "Permission denied", while one that leads out of the home, by
  // ".." or through a link, answers "No such file". The path appears in the message as the client
  // typed it.
  const std::vector<Case> cases = {
      {"scp -t dl/new", "C0644 1 n\nx", "scp: dl/new: Permission denied"},
      {"scp -t secret/", "C0644 1 n\nx", "scp: secret/: Permission denied"},
      {"scp -t ../outside/n", "C0644 1 n\nx", "scp: ../outside/n: No such file"},
      {"scp -t away/n", "C0644 1 n\nx", "scp: away/n: No such file"},
      {"scp -t /x", "C0644 1x n\n", "scp: /x: protocol error: bad file line"},
      {"scp -t /x", "C0644 1 ../n\n", "scp: /x: protocol error: unexpected file name"},
      {"scp -t /", "D0755 0 dir\n", "scp: /: recursive copies are not served"},
      {"scp -r -t /", "", "scp: /: recursive copies are not served"},
      {"scp -d -t a.txt", "C0644 1 n\nx", "scp: a.txt: Not a directory"},
      {"scp -t new", "C0644 1 n\nx\0C0644 1 m\n"s, "scp: new: one file is served per copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.client);
    channel = RecordingChannel{};
    Run(c.command, c.client);
    EXPECT_EQ(channel.exitStatus, 1);
    // Zero bytes that accept earlier steps may come before the error, so the message is looked for
    // rather than expected at the start.
    const size_t at = channel.sent.find('\1');
    // Has to stop the test here: npos + 1 wraps to 0, and the next check would compare from the
    // start of the output.
    ASSERT_NE(at, std::string::npos) << channel.sent;
    EXPECT_EQ(channel.sent.substr(at + 1, c.message.size()), c.message);
    EXPECT_EQ(channel.sent.back(), '\n');
  }
  // The cases aimed outside the home must not have changed the file there, and the refused upload
  // must not have left a file in "dl".
  EXPECT_EQ(ReadFile(root + "outside/x.txt"), "outside");
  EXPECT_FALSE(fs::exists(home + "dl/new"));
}

TEST_F(ScpTransferTest, SinkCountsTheQuota) {
  // Leaves 10 bytes of 1 MiB (1048576). The 11 bytes of "hello world" would go one over and are
  // refused; the 10 digits fit exactly, which shows that the limit itself may be reached.
  const auto quota = std::make_shared<UserQuota>(1, 1048576 - 10);
  area.SetQuota(quota);
  Run("scp -t q1", "C0644 11 q1\nhello world\0"s);
  EXPECT_EQ(channel.exitStatus, 1);
  EXPECT_NE(channel.sent.find("Disk quota exceeded"), std::string::npos);
  EXPECT_FALSE(fs::exists(home + "q1"));
  channel = RecordingChannel{};
  Run("scp -t q2", "C0644 10 q2\n0123456789\0"s);
  EXPECT_EQ(channel.exitStatus, 0);
  EXPECT_EQ(quota->Used(), 1048576);
}

// The client's three zero bytes ask for the start, accept the file line and confirm the data. Only
// the last part of the path is announced, so "dl/big" is sent as "big".
TEST_F(ScpTransferTest, SourceSendsTheFileUnderItsLastName) {
  const std::string big(100000, 'y');
  Write(home + "dl/big", big);
  struct Case {
    std::string command;
    std::string client;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"scp -f /a.txt", std::string(3, '\0'), "C0644 5 a.txt\nhello\0"s},
      {"scp -f dl/big", std::string(3, '\0'), "C0644 100000 big\n" + big + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    channel = RecordingChannel{};
    Run(c.command, c.client, 1);
    EXPECT_EQ(channel.exitStatus, 0);
    EXPECT_EQ(channel.sent, c.expected);
  }
}

TEST_F(ScpTransferTest, SourceSendsTimesFirstWithPreserve) {
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (home + "a.txt").c_str(), times, 0), 0);
  // Takes four zero bytes instead of three, because the T line needs an answer of its own before
  // the file line follows.
  Run("scp -p -f a.txt", std::string(4, '\0'), 1);
  EXPECT_EQ(channel.exitStatus, 0);
  // rfind with position 0 matches only at the very start, so the T line has to be the first thing
  // sent. The access time after it is not compared.
  EXPECT_EQ(channel.sent.rfind("T1500000000 0 ", 0), 0u) << channel.sent;
  EXPECT_NE(channel.sent.find(" 0\nC0644 5 a.txt\nhello"), std::string::npos) << channel.sent;
}

TEST_F(ScpTransferTest, SourceRefusalsAndClientWarnings) {
  struct Case {
    std::string command;
    std::string client;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"scp -f missing", std::string(1, '\0'), "scp: missing: No such file"},
      {"scp -f secret/x", std::string(1, '\0'), "scp: secret/x: Permission denied"},
      {"scp -f leak", std::string(1, '\0'), "scp: leak: No such file"},
      {"scp -f ../outside/x.txt", std::string(1, '\0'), "scp: ../outside/x.txt: No such file"},
      {"scp -f dl", std::string(1, '\0'), "scp: dl: not a regular file"},
      {"scp -r -f dl", std::string(1, '\0'), "scp: dl: recursive copies are not served"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    channel = RecordingChannel{};
    Run(c.command, c.client);
    EXPECT_EQ(channel.exitStatus, 1);
    // The extra character is the leading \1, and starting at 0 proves that nothing was sent ahead
    // of the error.
    EXPECT_EQ(channel.sent.substr(0, c.message.size() + 1), "\1" + c.message);
  }
  channel = RecordingChannel{};
  // The client asks for the start and then answers the file line with a warning. The source has to
  // stop there, so the output holds the file line but none of the content.
  Run("scp -f a.txt", "\0\1scp: a.txt: Permission denied\n"s, 1);
  EXPECT_EQ(channel.exitStatus, 1);
  EXPECT_EQ(channel.sent, "C0644 5 a.txt\n");
}

// The source's check of the download only checks: allowed or refused, the source sets no
// download action (3); its end shows none (0).
TEST_F(ScpTransferTest, SourceLeavesTheActionToItsCheck) {
  struct Case {
    std::string command;
    std::vector<int> actions;
  };
  const std::vector<Case> cases = {
      {"scp -f a.txt", {0}},
      {"scp -f secret/x", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    channel = RecordingChannel{};
    Run(c.command, std::string(1, '\0'));
    // Comparing the whole list demands exactly one call, with 0. For "a.txt" the input ends after
    // a single answer, so the action is also cleared when an allowed copy is cut short.
    EXPECT_EQ(channel.actions, c.actions);
  }
}

TEST_F(ScpTransferTest, CopyCommandChecksBothRightsAndTheQuota) {
  struct Case {
    std::string command;
    int error;
  };
  // The order matters: the second case copies the file that the first one made. Reading from "dl"
  // is allowed but writing into it is not, and a copy onto itself is refused with EINVAL.
  const std::vector<Case> cases = {
      {"cp a.txt 'b c.txt'", 0},
      {"cp \"b c.txt\" d.txt", 0},
      {"cp dl/f.txt e.txt", 0},
      {"cp a.txt dl/g.txt", EACCES},
      {"cp secret/x y", EACCES},
      {"cp leak y", ENOENT},
      {"cp a.txt ../outside/y", ENOENT},
      {"cp a.txt a.txt", EINVAL},
      {"cp a.txt .", EISDIR},
      {"cp a.txt", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string message;
    EXPECT_EQ(ssh::RunCopyCommand(c.command, area, Resolver(), message), c.error) << message;
    // A message has to be present exactly when the copy failed.
    EXPECT_EQ(message.empty(), c.error == 0) << message;
  }
  // This content went from "a.txt" through "b c.txt" to "d.txt", so it proves both copies.
  EXPECT_EQ(ReadFile(home + "d.txt"), "hello");
  EXPECT_EQ(ReadFile(home + "e.txt"), "keep");
  EXPECT_FALSE(fs::exists(root + "outside/y"));
  // Leaves 4 bytes. "hello" needs 5 and is refused, then "keep" fits with its 4 and fills the
  // quota exactly, which also shows that the refused copy was not counted.
  const auto quota = std::make_shared<UserQuota>(1, 1048576 - 4);
  area.SetQuota(quota);
  std::string message;
  EXPECT_EQ(ssh::RunCopyCommand("cp a.txt q.txt", area, Resolver(), message), EDQUOT);
  EXPECT_EQ(ssh::RunCopyCommand("cp dl/f.txt q.txt", area, Resolver(), message), 0);
  EXPECT_EQ(quota->Used(), 1048576);
}

}  // namespace

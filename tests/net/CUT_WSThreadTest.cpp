/*
 * Drives a CUT_WSThread over real loopback sockets and checks line reading, file transfers, zlib
 * mode, rate limits, and outbound connects with and without TLS. Most tests build a Connected, act
 * as the remote end through its `peer` descriptor, and compare return codes, byte counts and file
 * contents. Transfers go through a data source, or through a write callback where a size limit is
 * needed. Where a send could fill the socket buffers, a second thread reads or aborts, and it is
 * joined before the objects it refers to go away. Several tests measure elapsed time, so their
 * sleeps and bounds belong together.
 */
#include "net/CUT_WSThread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "net/CUT_DataSource.h"
#include "net/CUT_ERR.h"
#include "net/CUT_FileDataSource.h"
#include "net/CUT_SecureSocketClient.h"
#include "net/SocketAddress.h"
#include "platform/PositionedIo.h"
#include "tests/net/TestPki.h"
#include "tests/net/WSTestSupport.h"
#include "tests/support/TempHome.h"

namespace {

using kest::test::ReceiveAll;
using kest::test::SendText;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// A connection object on the accepted side of a loopback connection; `peer` is the other end.
struct Connected {
  // Hands one end of a socket pair to the connection. `release()` gives up the local owner's hold
  // on the descriptor, which would otherwise be closed at the end of this constructor while the
  // connection still uses it. The time-outs keep a stuck test from hanging.
  Connected() {
    auto [client, accepted] = kest::test::TcpPair();
    peer = std::move(client);
    CUT_WSThread::Attachment attachment;
    attachment.socket = accepted.release();
    attachment.peer = kest::test::MakeAddress("127.0.0.1", 0);
    connection.Attach(attachment);
    EXPECT_EQ(connection.SetReceiveTimeout(5000), 0);
    EXPECT_EQ(connection.SetSendTimeout(5000), 0);
  }
  // Some tests have already closed the connection to let the peer see the end of the stream, so
  // this may be a second call and its result is ignored.
  ~Connected() { (void)connection.ShutdownAndClose(); }
  // The peer stops sending (the end of an upload).
  void PeerDoneSending() { ::shutdown(peer.get(), SHUT_WR); }

  // Declared before `connection`, so it is destroyed after it: the peer's end stays open while the
  // connection shuts down, unless the test reset it.
  platform::UniqueFd peer;
  CUT_WSThread connection;
};

// A transfer of the file at `path` through a file data source.
int SendFile(CUT_WSThread& connection, const std::string& path, int64_t& sent, int64_t offset) {
  CUT_FileDataSource file(path);
  return connection.SendDataSource(file, sent, offset);
}
// Mirrors SendFile for uploads. Mind the argument order: here `openType` comes before `received`
// and `offset`, while ReceiveDataSource takes it after them.
int ReceiveFile(CUT_WSThread& connection, const std::string& path, int openType, int64_t& received,
                int64_t offset, int timeoutSeconds) {
  CUT_FileDataSource file(path);
  return connection.ReceiveDataSource(file, received, offset, openType, timeoutSeconds);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a comparison
// with "" does not prove that the file exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier contents. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before the caller opens it again.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds repeatable test data that compresses only in part. Indexes divisible by 3 take a byte
// from a fixed-seed generator, the others a letter from a cycle of seven: index 1 gives 'b', 2
// gives 'c', 4 gives 'e', 7 gives 'a'. The same size gives the same bytes, so a test can compare
// against its own copy.
std::string Sample(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    bytes[i] = static_cast<char>(i % 3 == 0 ? (state >> 16) : 'a' + i % 7);
  }
  return bytes;
}

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
double Elapsed(std::chrono::steady_clock::time_point start) {
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// A data source over a string whose reads fail after the first one when asked to.
class MemorySource : public CUT_DataSource {
public:
  explicit MemorySource(std::string bytes, bool failSecondRead = false)
      : bytes_(std::move(bytes)), failSecondRead_(failSecondRead) {}
  // Rewinds and clears the read count, so one source can be sent again from the start. The open
  // mode is ignored.
  int Open(int) override {
    reads_ = 0;
    at_ = 0;
    return 0;
  }
  void Close() override {}
  // Hands out the next piece and returns 0 once the string is used up. Reads are counted only when
  // a failure was asked for: the first then succeeds and the second returns -1. The position must
  // not pass the end, because the remaining size is computed unsigned.
  int Read(char* buffer, size_t size) override {
    if (failSecondRead_ && ++reads_ > 1) return -1;
    const size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  // Accepts no bytes; the tests use this class only as something to send from.
  size_t Write(const char*, size_t) override { return 0; }
  // Ignores the origin and treats the offset as counted from the start of the string.
  int64_t Seek(int64_t offset, int) override { return at_ = static_cast<size_t>(offset); }

private:
  std::string bytes_;
  bool failSecondRead_;
  int reads_ = 0;
  size_t at_ = 0;
};

TEST(CUT_WSThreadTest, ReadLineKeepsLineEndsAndDropsTheRestOfOverlongLines) {
  Connected c;
  ASSERT_TRUE(SendText(c.peer.get(), "abc\r\ndef\nabcdefghij\r\nnext\r"));
  char line[100];
  EXPECT_EQ(c.connection.ReadLine(line, 100, 5), 5);
  EXPECT_STREQ(line, "abc\r\n");
  EXPECT_EQ(c.connection.ReadLine(line, 100, 5), 4);
  EXPECT_STREQ(line, "def\n");
  // A buffer of 5 holds four characters and the terminating null, so the result is "abcd".
  EXPECT_EQ(c.connection.ReadLine(line, 5, 5), 4);  // the piece that fits, no line end
  EXPECT_STREQ(line, "abcd");
  // The first text ended in "next\r". The LF follows 50 ms later, so ReadLine must wait for it to
  // return one line of six bytes instead of leaving the LF behind as a line of its own.
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    (void)SendText(c.peer.get(), "\nlast\n");  // CR and LF arrive apart
  });
  EXPECT_EQ(c.connection.ReadLine(line, 100, 5), 6);  // "efghij\r\n" was dropped
  EXPECT_STREQ(line, "next\r\n");
  later.join();
  EXPECT_EQ(c.connection.ReadLine(line, 100, 5), 5);
  EXPECT_STREQ(line, "last\n");
  EXPECT_EQ(c.connection.ReadLine(line, 100, 1), 0);  // nothing within the time-out
}

TEST(CUT_WSThreadTest, SendWrappedSendsPiecesWithLineEnds) {
  Connected c;
  // Ten bytes in pieces of 4 become 4+2, 4+2 and 2+2 with their line ends, which makes 16 in the
  // return value.
  EXPECT_EQ(c.connection.SendWrapped("abcdefghij", 10, 4), 16);
  // With a length of 0 the whole string goes out: three bytes plus CR LF make 5.
  EXPECT_EQ(c.connection.SendWrapped("xyz", 0, 10), 5);
  (void)c.connection.ShutdownAndClose();
  EXPECT_EQ(ReceiveAll(c.peer.get()), "abcd\r\nefgh\r\nij\r\nxyz\r\n");
}

TEST(CUT_WSThreadTest, LivenessFollowsThePeer) {
  Connected c;
  EXPECT_EQ(c.connection.IsConnectionAlive(), 1);
  ASSERT_TRUE(SendText(c.peer.get(), "x"));
  // Gives the loopback connection time to deliver the byte before the state is queried.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(c.connection.IsDataWaiting(), 1);
  // Unread input must not be mistaken for a closed peer, and asking must not consume it:
  // DrainInput is what empties the queue below.
  EXPECT_EQ(c.connection.IsConnectionAlive(), 1);
  EXPECT_EQ(c.connection.DrainInput(), 0);
  EXPECT_EQ(c.connection.IsDataWaiting(), 0);
  c.peer.Reset();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(c.connection.IsConnectionAlive(), 0);
}

TEST(CUT_WSThreadTest, SendsFilesFromRestartOffsets) {
  kest::test::TempHome home;
  const auto path = home.path() / "data.bin";
  const std::string bytes = Sample(200000);
  WriteFile(path, bytes);
  // Covers the whole file, an unaligned start, the last byte alone, and a restart exactly at the
  // end, which succeeds and sends nothing.
  for (const int64_t offset : {int64_t{0}, int64_t{3}, int64_t{199999}, int64_t{200000}}) {
    SCOPED_TRACE(offset);
    Connected c;
    // Reads in parallel, since 200000 bytes may not fit in the socket buffers and the send would
    // then block with nobody reading.
    auto received = std::async(std::launch::async, [&] { return ReceiveAll(c.peer.get()); });
    // Starts at -1 so that the expected 0 for the restart at the end shows the call really set it.
    int64_t sent = -1;
    EXPECT_EQ(SendFile(c.connection, path.string(), sent, offset), 0);
    (void)c.connection.ShutdownAndClose();
    EXPECT_EQ(sent, 200000 - offset);
    EXPECT_EQ(c.connection.BytesSent(), offset == 200000 ? 0 : sent);
    EXPECT_EQ(received.get(), bytes.substr(static_cast<size_t>(offset)));
  }
}

TEST(CUT_WSThreadTest, SendRefusesWhatIsNoRegularFileAndFailsOnReadErrors) {
  kest::test::TempHome home;
  Connected c;
  int64_t sent = 0;
  EXPECT_EQ(SendFile(c.connection, (home.path() / "missing").string(), sent, 0),
            CUT_ERR::kDsOpenFailed);
  EXPECT_EQ(SendFile(c.connection, home.path().string(), sent, 0), CUT_ERR::kDsOpenFailed);
  const auto fifo = home.path() / "fifo";
  // A FIFO has no writer here, so a plain blocking open for reading would hang; the send has to
  // refuse it with an error instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(SendFile(c.connection, fifo.string(), sent, 0), CUT_ERR::kDsOpenFailed);

  // The same connection is used after three refused opens. The first read yields data and the
  // second fails, so `sent` must be above zero although the transfer as a whole reports a read
  // error.
  MemorySource failing(std::string(200000, 'x'), true);
  EXPECT_EQ(c.connection.SendDataSource(failing, sent, 0), CUT_ERR::kFileReadError);
  EXPECT_GT(sent, 0);
}

TEST(CUT_WSThreadTest, AbortEndsAFileSendTheBlockedPeerDoesNotRead) {
  kest::test::TempHome home;
  const auto path = home.path() / "large.bin";
  WriteFile(path, std::string(32 * 1024 * 1024, 'z'));  // far more than the socket buffers hold
  Connected c;
  std::thread aborter([&] {
    // Long enough for the send to fill the buffers and block, so the abort has to wake a waiting
    // send and not merely stop one that is still running.
    std::this_thread::sleep_for(300ms);
    (void)c.connection.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  int64_t sent = 0;
  // The send fails (and the broken pipe raises no signal that would end this process).
  EXPECT_NE(SendFile(c.connection, path.string(), sent, 0), 0);
  EXPECT_LT(Elapsed(start), 2.0);
  aborter.join();
  EXPECT_LT(sent, 32 * 1024 * 1024);
}

TEST(CUT_WSThreadTest, ReceivesIntoFilesFromRestartOffsets) {
  kest::test::TempHome home;
  const auto path = home.path() / "up.bin";
  // Open type 1 at offset 0 replaces the file and type 2 appends; offset -1 appends even with type
  // 1. A positive offset overwrites in place and keeps the tail: "XY" at 4 turns "abcdefgh" into
  // "abcdXYgh". An offset past the end, 10 in a file of 5 bytes, is refused and leaves the file as
  // it was. With no file, type 2 at offset 7 still starts at the beginning.
  const struct {
    const char* existing;  // nullptr: no file
    int64_t offset;
    int openType;
    const char* upload;
    int result;
    const char* after;
  } cases[] = {
      {nullptr, 0, 1, "hello", 0, "hello"},
      {"old contents", 0, 1, "new", 0, "new"},
      {"abc", 0, 2, "de", 0, "abcde"},
      {"abc", -1, 1, "de", 0, "abcde"},
      {"abcdefgh", 4, 1, "XY", 0, "abcdXYgh"},
      {"abcde", 5, 1, "fg", 0, "abcdefg"},
      {"abcde", 10, 1, "zz", CUT_ERR::kDsWriteFailed, "abcde"},
      {nullptr, 7, 2, "fresh", 0, "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.existing ? c.existing : "(none)") << " @" << c.offset);
    // Removes the previous case's file, so a case with no existing contents really starts without
    // one.
    std::filesystem::remove(path);
    if (c.existing) WriteFile(path, c.existing);
    Connected link;
    ASSERT_TRUE(SendText(link.peer.get(), c.upload));
    // The end of the stream marks the end of an upload. Without this the receive would wait for
    // more data until its time-out.
    link.PeerDoneSending();
    int64_t received = -1;
    EXPECT_EQ(ReceiveFile(link.connection, path.string(), c.openType, received, c.offset, 5),
              c.result);
    EXPECT_EQ(ReadFile(path), c.after);
    // The count is checked only for uploads that succeed; the refused one makes no promise about
    // it.
    if (c.result == 0) {
      EXPECT_EQ(received, static_cast<int64_t>(std::strlen(c.upload)));
    }
  }
}

TEST(CUT_WSThreadTest, ReceiveRefusesBadOpenTypesAndUnopenablePaths) {
  kest::test::TempHome home;
  Connected c;
  int64_t received = 0;
  const auto path = home.path() / "never";
  EXPECT_EQ(ReceiveFile(c.connection, path.string(), 0, received, 0, 5), CUT_ERR::kInvalidFileType);
  EXPECT_EQ(ReceiveFile(c.connection, path.string(), 3, received, 0, 5), CUT_ERR::kInvalidFileType);
  // The open type is checked before the path is touched, so a refused call creates no file.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ReceiveFile(c.connection, (home.path() / "no/such/dir").string(), 1, received, 0, 5),
            CUT_ERR::kDsOpenFailed);
  // The peer stays connected but sends nothing, so the one-second limit is what ends this call.
  EXPECT_EQ(ReceiveFile(c.connection, path.string(), 1, received, 0, 1), CUT_ERR::kTimeout);
}

// A receive into a new file at `path` whose writes go through while their total stays within
// `budget` bytes; a write beyond is refused with EDQUOT.
int ReceiveWithin(CUT_WSThread& connection, const std::string& path, int64_t budget,
                  int64_t& received) {
  // Must outlive the ReceiveFile call below, because the callback writes through a reference to
  // it.
  const platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  // The callback reports an errno value. A block is refused whole and before `left` changes, so
  // with 1000 left a block of 1500 writes nothing and uses up none of the budget. The lambda is
  // mutable because `left` counts down from call to call.
  const auto write = [&file, left = budget](int64_t offset, std::span<const uint8_t> data) mutable {
    if (static_cast<int64_t>(data.size()) > left) return EDQUOT;
    left -= static_cast<int64_t>(data.size());
    return platform::WriteAt(file.get(), offset, data);
  };
  return connection.ReceiveFile(write, 0, received, 5);
}

TEST(CUT_WSThreadTest, ReceiveStopsAtTheWriteALimitRefuses) {
  kest::test::TempHome home;
  Connected c;
  ASSERT_TRUE(SendText(c.peer.get(), std::string(1500, 'q')));
  c.PeerDoneSending();
  int64_t received = 0;
  EXPECT_EQ(ReceiveWithin(c.connection, (home.path() / "f").string(), 1000, received),
            CUT_ERR::kDsWriteFailed);
  // kDsWriteFailed also comes from a bad restart offset, so this flag is what tells a refused
  // limit apart.
  EXPECT_TRUE(c.connection.ReceiveLimitReached());
}

// ---- MODE Z, checked against Python's zlib ----------------------------------------------------

constexpr const char* kInflate =
    "import sys, zlib\n"
    "d = zlib.decompressobj()\n"
    "out = d.decompress(open(sys.argv[1], \"rb\").read())\n"
    "assert d.eof, \"stream not complete\"\n"
    "open(sys.argv[2], \"wb\").write(out)\n";

// Like the script above, takes the input path first and the output path second.
constexpr const char* kDeflate =
    "import sys, zlib\n"
    "open(sys.argv[2], \"wb\").write(zlib.compress(open(sys.argv[1], \"rb\").read(), 6))\n";

TEST(CUT_WSThreadTest, ModeZSendIsACompleteZlibStream) {
  kest::test::TempHome home;
  // Size 0 matters: an empty file must still produce a complete zlib stream, or the script's
  // end-of-stream assertion fails.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Sample(size);
    WriteFile(home.path() / "plain", bytes);
    Connected c;
    c.connection.SetModeZ(true);
    c.connection.SetCompressionLevel(7);
    auto received = std::async(std::launch::async, [&] { return ReceiveAll(c.peer.get()); });
    int64_t sent = 0;
    EXPECT_EQ(SendFile(c.connection, (home.path() / "plain").string(), sent, 0), 0);
    (void)c.connection.ShutdownAndClose();
    // When sending, the count is of file bytes before compression; the receiving test below counts
    // compressed bytes instead.
    EXPECT_EQ(sent, static_cast<int64_t>(size));
    WriteFile(home.path() / "wire", received.get());
    const auto [status, out] = kest::test::RunPython(
        kInflate, {(home.path() / "wire").string(), (home.path() / "back").string()});
    // Stops here on failure, since "back" could otherwise still hold the output of the previous
    // size.
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(ReadFile(home.path() / "back"), bytes);
  }
}

TEST(CUT_WSThreadTest, ModeZReceiveInflatesAndRequiresTheWholeStream) {
  kest::test::TempHome home;
  const std::string bytes = Sample(500000);
  WriteFile(home.path() / "plain", bytes);
  const auto [status, out] = kest::test::RunPython(
      kDeflate, {(home.path() / "plain").string(), (home.path() / "packed").string()});
  ASSERT_EQ(status, 0) << out;
  const std::string packed = ReadFile(home.path() / "packed");

  {
    Connected c;
    c.connection.SetModeZ(true);
    // Sends from another thread, because the packed data may be more than the socket buffers take
    // before the receive starts reading.
    auto sender = std::async(std::launch::async, [&] {
      (void)SendText(c.peer.get(), packed);
      c.PeerDoneSending();
    });
    int64_t received = 0;
    EXPECT_EQ(ReceiveFile(c.connection, (home.path() / "up").string(), 1, received, 0, 5), 0);
    sender.get();
    // Counts what came over the wire, not the 500000 bytes written to the file.
    EXPECT_EQ(received, static_cast<int64_t>(packed.size()));
    EXPECT_EQ(ReadFile(home.path() / "up"), bytes);
  }
  {
    Connected c;  // cut short: the stream never ends
    c.connection.SetModeZ(true);
    // Half the stream inflates without error up to the cut, so the failure must come from noticing
    // that the end of the zlib stream is missing.
    ASSERT_TRUE(SendText(c.peer.get(), packed.substr(0, packed.size() / 2)));
    c.PeerDoneSending();
    int64_t received = 0;
    EXPECT_LT(ReceiveFile(c.connection, (home.path() / "cut").string(), 1, received, 0, 5), 0);
  }
  {
    Connected c;  // not zlib at all
    c.connection.SetModeZ(true);
    // A zlib stream's first byte has 8 in its low four bits; 't' is 0x74 and has 4 there, so the
    // header is already invalid.
    ASSERT_TRUE(SendText(c.peer.get(), "this is not a zlib stream"));
    c.PeerDoneSending();
    int64_t received = 0;
    EXPECT_LT(ReceiveFile(c.connection, (home.path() / "bad").string(), 1, received, 0, 5), 0);
  }
}

TEST(CUT_WSThreadTest, ModeZInflatedSizeIsBoundedByTheWriteLimit) {
  kest::test::TempHome home;
  // Twenty million zeros pack down to some 20 KB, small enough to send below before anyone reads.
  // The limit therefore has to apply to inflated bytes, as the packed size is far under 1,000,000.
  WriteFile(home.path() / "zeros", std::string(20'000'000, '\0'));
  const auto [status, out] = kest::test::RunPython(
      kDeflate, {(home.path() / "zeros").string(), (home.path() / "bomb").string()});
  ASSERT_EQ(status, 0) << out;
  Connected c;
  c.connection.SetModeZ(true);
  ASSERT_TRUE(SendText(c.peer.get(), ReadFile(home.path() / "bomb")));
  c.PeerDoneSending();
  int64_t received = 0;
  EXPECT_EQ(ReceiveWithin(c.connection, (home.path() / "out").string(), 1'000'000, received),
            CUT_ERR::kDsWriteFailed);
  EXPECT_TRUE(c.connection.ReceiveLimitReached());
  EXPECT_LE(std::filesystem::file_size(home.path() / "out"), 1'000'000u);
}

// ---- Rate limits ------------------------------------------------------------------------------

TEST(CUT_WSThreadTest, SendMaximumSlowsTheTransfer) {
  Connected c;
  // The first argument is the maximum and the second the minimum, in bytes a second; 0 sets no
  // minimum here.
  c.connection.SetSendRates(2000, 0);
  MemorySource source(Sample(5000));
  auto received = std::async(std::launch::async, [&] { return ReceiveAll(c.peer.get()); });
  const auto start = std::chrono::steady_clock::now();
  int64_t sent = 0;
  EXPECT_EQ(c.connection.SendDataSource(source, sent, 0), 0);
  const double took = Elapsed(start);
  (void)c.connection.ShutdownAndClose();
  EXPECT_EQ(received.get().size(), 5000u);
  EXPECT_GE(took, 1.9);  // 5000 bytes at 2000 a second, measured in whole seconds
  // Guards against waiting too much: the ideal time is 5000 / 2000 = 2.5 seconds.
  EXPECT_LE(took, 4.5);
}

TEST(CUT_WSThreadTest, AbortEndsARateLimitWaitAtOnce) {
  Connected c;
  // At 100 bytes a second the 5000 bytes would need 50 seconds, so the abort at 300 ms falls into
  // a rate wait and must cut it short.
  c.connection.SetSendRates(100, 0);
  MemorySource source(Sample(5000));
  auto received = std::async(std::launch::async, [&] { return ReceiveAll(c.peer.get()); });
  std::thread aborter([&] {
    std::this_thread::sleep_for(300ms);
    (void)c.connection.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  int64_t sent = 0;
  EXPECT_NE(c.connection.SendDataSource(source, sent, 0), 0);
  EXPECT_LT(Elapsed(start), 1.0);
  aborter.join();
  // There is no ShutdownAndClose before this, so the reader can finish only because the abort
  // ended the stream.
  EXPECT_LT(received.get().size(), 5000u);
}

TEST(CUT_WSThreadTest, ReceiveMaximumSlowsButCompletes) {
  kest::test::TempHome home;
  Connected c;
  c.connection.SetReceiveRates(2000, 0);
  // The data and the end of the stream are queued before the clock starts, so the time measured is
  // the receiver's own pacing.
  ASSERT_TRUE(SendText(c.peer.get(), Sample(5000)));
  c.PeerDoneSending();
  const auto start = std::chrono::steady_clock::now();
  int64_t received = 0;
  EXPECT_EQ(ReceiveFile(c.connection, (home.path() / "slow").string(), 1, received, 0, 10), 0);
  const double took = Elapsed(start);
  EXPECT_EQ(received, 5000);
  EXPECT_GE(took, 1.9);
  EXPECT_LE(took, 4.5);
}

TEST(CUT_WSThreadTest, UploadBelowTheMinimumEndsWith98) {
  kest::test::TempHome home;
  Connected c;
  // No maximum, but a minimum of 100000 bytes a second.
  c.connection.SetReceiveRates(0, 100000);
  std::atomic<bool> stop{false};
  // Sends 100 bytes about every 200 ms, roughly 500 a second and far below the minimum. Data keeps
  // arriving, so the ordinary time-out of 5 seconds is not what ends the transfer. The loop ends
  // when `stop` is set or a send fails.
  std::thread trickle([&] {
    while (!stop && SendText(c.peer.get(), std::string(100, 't')))
      std::this_thread::sleep_for(200ms);
  });
  const auto start = std::chrono::steady_clock::now();
  int64_t received = 0;
  EXPECT_EQ(ReceiveFile(c.connection, (home.path() / "t").string(), 1, received, 0, 5),
            CUT_ERR::kAborted);
  const double took = Elapsed(start);
  stop = true;
  (void)c.connection.ShutdownAndClose();
  trickle.join();
  // The rate needs about a second of measuring before it can be judged, so an earlier end would be
  // as wrong as a late one.
  EXPECT_GE(took, 0.9);
  EXPECT_LE(took, 2.5);
}

// ---- Outbound connections ---------------------------------------------------------------------

TEST(CUT_WSThreadTest, ConnectsFromALocalAddress) {
  uint16_t port = 0;
  platform::UniqueFd listener = kest::test::ListenLoopback(port);
  CUT_WSThread connection;
  const sockaddr_storage local = kest::test::MakeAddress("127.0.0.2", 0);
  ASSERT_EQ(connection.ConnectTo(port, "localhost", 5, AF_INET, SOCK_STREAM,
                                 reinterpret_cast<const sockaddr*>(&local)),
            0);
  EXPECT_EQ(connection.PeerAddressText(), "127.0.0.1");
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  platform::UniqueFd accepted(
      ::accept(listener.get(), reinterpret_cast<sockaddr*>(&from), &length));
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&from)), "127.0.0.2");
  // An open connection refuses a second connect, and the first socket remains to be closed below.
  EXPECT_EQ(connection.ConnectTo(port, "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr),
            CUT_ERR::kSocketAlreadyOpen);
  EXPECT_EQ(connection.ShutdownAndClose(), 0);
  EXPECT_EQ(connection.Socket(), kInvalidSocket);
}

TEST(CUT_WSThreadTest, ConnectRefusedAndTimedOutLeaveNoSocket) {
  CUT_WSThread connection;
  const uint16_t closed = kest::test::ReservedPort();
  EXPECT_EQ(connection.ConnectTo(closed, "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr),
            CUT_ERR::kSocketConnectFailed);
  EXPECT_EQ(connection.Socket(), kInvalidSocket);

  // A listener whose queue is full drops further handshakes: the connect waits out its time.
  uint16_t port = 0;
  platform::UniqueFd full = kest::test::ListenLoopback(port, 0);
  std::vector<platform::UniqueFd> queued;
  const sockaddr_storage target = kest::test::MakeAddress("127.0.0.1", port);
  // These connects fill the queue and are never accepted. They are non-blocking so that a dropped
  // handshake does not stall the loop, and `queued` keeps them open until the test ends.
  for (int i = 0; i < 3; ++i) {
    queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(queued.back().get(), reinterpret_cast<const sockaddr*>(&target),
                    sizeof(sockaddr_in));
    std::this_thread::sleep_for(50ms);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.ConnectTo(port, "127.0.0.1", 1, AF_INET, SOCK_STREAM, nullptr),
            CUT_ERR::kConnectTimeout);
  EXPECT_GE(Elapsed(start), 0.9);
  EXPECT_EQ(connection.Socket(), kInvalidSocket);
}

// Accepts one connection on `listener` and, as its TLS client, reads until `wanted` bytes or the
// end of the session came.
std::string ReceiveAsTlsClient(int listener, uint32_t mask, size_t wanted) {
  platform::UniqueFd accepted(::accept(listener, nullptr, nullptr));
  CUT_SecureSocketClient client;
  client.EnableTls(true);
  // The certificate is one made for the test, so the client does not check it. The settings come
  // before StartTls, which runs the handshake.
  client.SetPeerCheckMode(net::kPeerCheckNone);
  client.SetProtocolMask(mask);
  std::string received;
  // A failed handshake returns an empty string, which the caller's comparison then reports.
  if (client.StartTls(accepted.get(), "localhost") != 0) return received;
  char block[4096];
  // Stopping at `wanted` matters: the first caller joins this thread before closing its
  // connection, so waiting for the end of the session would leave both sides waiting.
  while (received.size() < wanted) {
    const int n = client.SocketRecv(accepted.get(), block, sizeof block, 0);
    if (n <= 0) break;
    received.append(block, static_cast<size_t>(n));
  }
  return received;
}

TEST(CUT_WSThreadTest, ConnectToRunsTheServerSideOfTlsForBytesAndFiles) {
  kest::test::TempHome home;
  const uint32_t mask = net::SP_PROT_TLS1_2_SERVER | net::SP_PROT_TLS1_3_SERVER;
  const kest::test::tls::TestIdentity identity = kest::test::tls::MakeIdentity({});
  uint16_t port = 0;
  platform::UniqueFd listener = kest::test::ListenLoopback(port);
  std::string heard;
  // Must run alongside ConnectTo, which includes the TLS handshake and so needs the other side to
  // answer. The roles are crossed: the side that connects is the TLS server and the side that
  // accepts is the client.
  std::thread peer([&] { heard = ReceiveAsTlsClient(listener.get(), mask, 11); });
  CUT_WSThread connection;
  connection.EnableTls(true);
  connection.SetProtocolMask(mask);
  connection.SetCertificateContext(identity.Certificate());
  ASSERT_EQ(connection.ConnectTo(port, "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr), 0);
  // With -1 the length is taken from the text, 11 bytes here.
  EXPECT_EQ(connection.SendBytes("secret data", -1), 11);
  // Joining first makes `heard` safe to read, as the thread writes it.
  peer.join();
  EXPECT_EQ(heard, "secret data");
  (void)connection.ShutdownAndClose();

  // A file goes through the TLS layer too.
  const std::string bytes = Sample(300000);
  WriteFile(home.path() / "file.bin", bytes);
  std::string file;
  std::thread reader([&] { file = ReceiveAsTlsClient(listener.get(), mask, bytes.size()); });
  // Reuses the closed connection without setting TLS, mask or certificate again, so these settings
  // must survive ShutdownAndClose.
  ASSERT_EQ(connection.ConnectTo(port, "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr), 0);
  int64_t sent = 0;
  EXPECT_EQ(SendFile(connection, (home.path() / "file.bin").string(), sent, 0), 0);
  (void)connection.ShutdownAndClose();
  reader.join();
  EXPECT_EQ(sent, 300000);
  EXPECT_EQ(file, bytes);

  // A peer that never speaks TLS: the connect fails and leaves no socket.
  std::thread silent([&] {
    platform::UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    (void)SendText(accepted.get(), "not tls at all\r\n");
  });
  // The handshake gets plain text where a TLS client's first message belongs, so ConnectTo must
  // fail even though the TCP connection was made.
  EXPECT_NE(connection.ConnectTo(port, "127.0.0.1", 5, AF_INET, SOCK_STREAM, nullptr), 0);
  silent.join();
  EXPECT_EQ(connection.Socket(), kInvalidSocket);
}

}  // namespace

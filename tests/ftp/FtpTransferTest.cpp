/*
 * Moves files through a live server with curl, wget, a ftplib script and raw sockets, and checks
 * that the bytes, the replies and the log agree. A test sets up the domain or the user, starts the
 * site, places files in the home or the client folder, runs a client, and compares the two sides.
 * The raw-socket tests use ConnectPassive to open a data connection they leave unread, and
 * ReadUntilClosed to drain it once the server has given up. Other tests cover passive port ranges,
 * quotas, post-transfer commands and notifications.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FtpTransferSupport.h"
#include "platform/UniqueFd.h"
#include "tests/store/StoreTestSupport.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// EPSV on the control connection, then a connection to the passive port whose receive buffer
// holds `receiveBuffer` bytes; an invalid descriptor when either fails.
platform::UniqueFd ConnectPassive(FtpControl& control, int receiveBuffer) {
  // sscanf returns 1 only when the text up to the number matches, so an error reply such as 550
  // leads to the empty descriptor. "229 Entering Extended Passive Mode (|||20931|)" gives port
  // 20931.
  unsigned port = 0;
  if (std::sscanf(control.Command("EPSV").c_str(), "229 Entering Extended Passive Mode (|||%u|)",
                  &port) != 1)
    return {};
  // The receive buffer is set before connect because TCP settles its window scaling in the
  // handshake. A small one keeps down what the kernel accepts for a client that does not read.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return {};
  return fd;
}

// Reads the socket until the server ends the connection (true) or the time runs out; `received`
// counts the bytes.
bool ReadUntilClosed(int fd, std::chrono::milliseconds timeout, int64_t& received) {
  // One deadline covers the whole drain, so a peer that sends a few bytes now and then cannot
  // stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    // The remaining time is tested before poll is called, since a negative timeout would make poll
    // wait without limit. A poll that fails counts as a time-out.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return true;  // closed or reset
    // Adds to the caller's count, which therefore has to start at zero.
    received += got;
  }
}

// One way curl reaches the server.
struct CurlMode {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  // Placed ahead of the arguments of each single transfer, so one mode applies to all four curl
  // runs.
  std::vector<std::string> args;
  // Has to agree with implicitTls: "ftps" makes curl open with a handshake, which a server waiting
  // to be sent AUTH would not answer.
  const char* scheme = "ftp";
  bool ipv6 = false;
  bool implicitTls = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the mode's name in place of the
// struct's raw bytes.
void PrintTo(const CurlMode& mode, std::ostream* out) { *out << mode.name; }

class FtpCurlTransferTest : public AliceSiteTest, public ::testing::WithParamInterface<CurlMode> {};

// Upload, download, and both resumed after half a file, in every mode; each result is compared
// byte for byte.
TEST_P(FtpCurlTransferTest, RoundTripsAndResumes) {
  const CurlMode& mode = GetParam();
  // Skips before Start, so a machine without ::1 does not report a server that cannot bind as a
  // failure.
  if (mode.ipv6 && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  // Url looks at this address too, so the one setting moves both the server and curl's target to
  // ::1.
  if (mode.ipv6) site.Domain().address = "::1";
  site.Domain().implicitTls = mode.implicitTls ? 1 : 0;
  site.Start();
  // 716800 bytes in full and 307200 kept, which leaves 409600 bytes for each resumed transfer to
  // move.
  constexpr size_t kSize = 700 * 1024;
  constexpr size_t kHalf = 300 * 1024;
  const fs::path source = Local() / "source.bin";
  WriteRandomFile(source, kSize);
  // Adds the server's log to curl's error text, so a failure shows both ends. The check does not
  // stop the test; the file comparison after each run still takes place.
  auto curl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), mode.args.begin(), mode.args.end());
    const ProgramRun run = RunCurl(args);
    std::string log;
    for (const std::string& line : site.LogLines()) log += line + "\n";
    EXPECT_EQ(run.status, 0) << run.err << log;
  };

  curl({"-T", source.string(), Url("up.bin", mode.scheme)});
  EXPECT_TRUE(SameContents(source, Home() / "up.bin"));

  const fs::path fetched = Local() / "fetched.bin";
  // Reads back the file just uploaded, so the steps of this test depend on their order.
  curl({"-o", fetched.string(), Url("up.bin", mode.scheme)});
  EXPECT_TRUE(SameContents(source, fetched));

  // "-C -" makes curl take the offset from the size of the local file, here 307200. A server that
  // ignored the offset would send the start again and the comparison would fail.
  fs::resize_file(fetched, kHalf);
  curl({"-C", "-", "-o", fetched.string(), Url("up.bin", mode.scheme)});
  EXPECT_TRUE(SameContents(source, fetched));

  // Now the server's copy is the short one. For an upload, "-C -" makes curl ask the server for
  // the file's size and send only what lies beyond it.
  fs::resize_file(Home() / "up.bin", kHalf);
  curl({"-C", "-", "-T", source.string(), Url("up.bin", mode.scheme)});
  EXPECT_TRUE(SameContents(source, Home() / "up.bin"));
}

// curl 7.88 sends the data of an active TLS transfer in clear (its regression #10666): active TLS
// is tested with ftplib and lftp instead.
INSTANTIATE_TEST_SUITE_P(
    Modes, FtpCurlTransferTest,
    ::testing::Values(CurlMode{"PassiveEpsv", {}}, CurlMode{"PassivePasv", {"--disable-epsv"}},
                      CurlMode{"ActiveEprt", {"-P", "127.0.0.1"}},
                      CurlMode{"ActivePort", {"-P", "127.0.0.1", "--disable-eprt"}},
                      CurlMode{"ExplicitTls", {"--ssl-reqd", "-k"}},
                      CurlMode{"ImplicitTls", {"-k"}, "ftps", false, true},
                      CurlMode{"IPv6Passive", {"-g"}, "ftp", true},
                      CurlMode{"IPv6Active", {"-g", "-P", "::1"}, "ftp", true}),
    [](const ::testing::TestParamInfo<CurlMode>& info) { return std::string(info.param.name); });

TEST_F(AliceSiteTest, WgetDownloadsPassiveAndActive) {
  site.Start();
  WriteRandomFile(Home() / "file.bin", 200000);
  for (const char* option : {"--passive-ftp", "--no-passive-ftp"}) {
    // The option is part of the name, giving "w--passive-ftp" and "w--no-passive-ftp", so the
    // second run cannot pass on the file the first one left.
    const fs::path out = Local() / (std::string("w") + option);
    const ProgramRun run = RunProgram({"wget", "-q", option, "--user=alice", "--password=Secret1",
                                       "-O", out.string(), Url("file.bin")});
    EXPECT_EQ(run.status, 0) << option << run.err;
    EXPECT_TRUE(SameContents(Home() / "file.bin", out)) << option;
  }
}

TEST_F(AliceSiteTest, FtplibRestartAndModeZ) {
  site.Start();
  WriteRandomFile(Home() / "file.bin", 500000, 7);
  // The partial file is the true beginning of the source and its length equals the restart offset
  // passed below. That leaves 376544 of the 500000 bytes to fetch, and one byte of shift would
  // spoil the comparison.
  const std::string head = ReadAll(Home() / "file.bin").substr(0, 123456);
  WriteText(Local() / "partial.bin", head);
  // 200011 bytes that compress very well, ending in two CR LF lines. The byte comparison at the
  // end shows that MODE Z restores the length and leaves the line ends alone.
  WriteText(Local() / "text.txt", std::string(200000, 'a') + "line\r\nend\r\n");
  const ProgramRun run =
      RunTransferSteps("127.0.0.1", site.Port(),
                       {"plain", "login:alice:Secret1",
                        "retr:file.bin:" + (Local() / "partial.bin").string() + ":123456",
                        "zretr:file.bin:" + (Local() / "inflated.bin").string(),
                        "zstor:" + (Local() / "text.txt").string() + ":deflated.txt", "quit"});
  // Covers all the steps at once; the comparisons below then prove that the files really arrived.
  EXPECT_FALSE(Holds(run.out, "error")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "mode 200 Mode set to Z")) << run.out;
  EXPECT_TRUE(SameContents(Home() / "file.bin", Local() / "partial.bin"));
  EXPECT_TRUE(SameContents(Home() / "file.bin", Local() / "inflated.bin"));
  EXPECT_TRUE(SameContents(Local() / "text.txt", Home() / "deflated.txt"));
}

// TLS on active data connections (the server connects and is the TLS server side).
TEST_F(AliceSiteTest, FtplibActiveAndPassiveTls) {
  site.Start();
  WriteRandomFile(Local() / "in.bin", 400000, 3);
  const std::string in = (Local() / "in.bin").string();
  // PROT P and active mode are chosen before the first transfer, so both directions and the
  // compressed listing run under them. The second comparison checks the way back, from the stored
  // copy to the client.
  const ProgramRun run = RunTransferSteps(
      "127.0.0.1", site.Port(),
      {"tls", "login:alice:Secret1", "prot_p", "active", "stor:" + in + ":active.bin",
       "retr:active.bin:" + (Local() / "active.bin").string(), "zlist", "quit"});
  EXPECT_FALSE(Holds(run.out, "error")) << run.out << run.err;
  EXPECT_TRUE(SameContents(Local() / "in.bin", Home() / "active.bin"));
  EXPECT_TRUE(SameContents(Local() / "in.bin", Local() / "active.bin"));
}

TEST_F(AliceSiteTest, ModeZRefusedWhenTheDomainSwitchesItOff) {
  site.Domain().modeZOff = 1;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
  // A known mode that is switched off gets 504, an unknown one 501. The two 504 texts differ in
  // the case of "MODE", and the checks are exact, so both spellings must stay.
  EXPECT_EQ(control.Command("MODE Z"), "504 MODE Z not enabled\r\n");
  EXPECT_EQ(control.Command("OPTS MODE Z LEVEL 5"), "504 Mode Z not enabled\r\n");
  EXPECT_EQ(control.Command("MODE X"), "501 Type invalid...\r\n");
  EXPECT_EQ(control.Command("MODE"), "501 MODE: Invalid parameter...\r\n");
  EXPECT_EQ(control.Command("MODE s"), "200 Mode set to S\r\n");
}

// The commands share one session and run in order, without a data connection being opened.
TEST_F(AliceSiteTest, TransferOptionReplies) {
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
  EXPECT_EQ(control.Command("TYPE a"), "200 MODE set to A\r\n");
  EXPECT_EQ(control.Command("TYPE"), "500 TYPE: command not understood\r\n");
  EXPECT_EQ(control.Command("STRU f"), "250 STRU command successful\r\n");
  EXPECT_EQ(control.Command("STRU R"), "550 STRU failed...\r\n");
  EXPECT_EQ(control.Command("REST 100"), "350 Restarting at 100\r\n");
  EXPECT_EQ(control.Command("ALLO 100"), "202 Command not implemented...\r\n");
  EXPECT_EQ(control.Command("ABOR"), "502 Nothing to abort\r\n");
  // Level 12 lies above zlib's highest, 9. The command is still answered with 200, and the reply
  // names level 0 as the one set.
  EXPECT_EQ(control.Command("OPTS MODE Z LEVEL 12"), "200 OPTS MODE Z level set to 0\r\n");
  EXPECT_EQ(control.Command("OPTS MODE S"), "504 Mode Z not enabled\r\n");
  EXPECT_EQ(control.Command("OPTS MODE Z"), "501 OPTS invalid\r\n");
  // Refused under the site's default charset mode; the next test shows the same command accepted
  // under another.
  EXPECT_EQ(control.Command("OPTS UTF8 ON"), "501 OPTS not enabled\r\n");
  EXPECT_EQ(control.Command("OPTS MLST type;"), "501 OPTS option invalid or unsupported...\r\n");
  EXPECT_EQ(control.Command("PORT"), "500 PORT: command not understood...\r\n");
  // EPRT knows protocol 1 for IPv4 and 2 for IPv6; the 522 reply lists the two so that a client
  // can choose again.
  EXPECT_EQ(control.Command("EPRT |3|x|5000|"), "522 Network protocol not supported, use (1,2)\r\n");
  // The last two numbers are the port's high and low byte: 3 * 256 + 255 = 1023 is refused as a
  // privileged port, while 4 * 256 + 1 = 1025 on the next line is accepted.
  EXPECT_EQ(control.Command("PORT 127,0,0,1,3,255"), "550 PORT failed...\r\n");
  EXPECT_EQ(control.Command("PORT 127,0,0,1,4,1"), "200 PORT command successful\r\n");
  // The first six numbers are those just accepted; the seventh field alone makes the command fail.
  EXPECT_EQ(control.Command("PORT 127,0,0,1,4,1,0000000000"), "550 PORT failed...\r\n");
  EXPECT_EQ(control.Command("EPRT |1|127.0.0.1|6000|"), "200 PORT command successful\r\n");
  // An IPv6 address cannot serve a session whose control connection runs over IPv4.
  EXPECT_EQ(control.Command("EPRT |2|::1|6000|"), "550 PORT failed...\r\n");
  EXPECT_EQ(control.Command("RETR"), "500 RETR: command not understood\r\n");
  EXPECT_EQ(control.Command("RETR missing.bin"), "550 RETR failed...\r\n");
}

TEST_F(AliceSiteTest, OptsUtf8FollowsTheDomainCharsetMode) {
  // With this mode the server accepts both ON and OFF, where the default refuses the option.
  site.Domain().charsetMode = 2;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
  EXPECT_EQ(control.Command("OPTS UTF8 ON"), "200 UTF8 enabled\r\n");
  EXPECT_EQ(control.Command("OPTS UTF8 OFF"), "200 UTF8 off\r\n");
}

// RFC 2577: neither PORT nor EPRT can make the server connect to another host.
TEST_F(AliceSiteTest, PortToAnotherHostIsRefusedAndNothingConnects) {
  site.Start();
  const ProgramRun run =
      RunTransferSteps("127.0.0.1", site.Port(), {"plain", "login:alice:Secret1", "port_foreign"});
  EXPECT_TRUE(Holds(run.out, "port 550 PORT failed...")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "eprt 550 PORT failed...")) << run.out;
  // The replies alone would not prove it: the script's own count of incoming connections must be
  // zero as well.
  EXPECT_TRUE(Holds(run.out, "connected 0")) << run.out;
}

// A client from another address that connects to the passive port first is dropped; the real
// client still gets the file.
TEST_F(AliceSiteTest, ForeignPassiveConnectDroppedWhileTransferSucceeds) {
  site.Start();
  WriteRandomFile(Home() / "file.bin", 300000);
  const ProgramRun run = RunTransferSteps(
      "127.0.0.1", site.Port(), {"plain", "login:alice:Secret1", "foreign_pasv:file.bin"});
  EXPECT_TRUE(Holds(run.out, "end 226 Transfer Complete")) << run.out << run.err;
  // The newline belongs to the search text, so "foreign 0" cannot match the start of a longer
  // number; the byte count below is pinned the same way.
  EXPECT_TRUE(Holds(run.out, "foreign 0\n")) << run.out;
  EXPECT_TRUE(Holds(run.out, "data 300000\n")) << run.out;
  EXPECT_TRUE(site.WaitForLog("data connection from 127.0.0.2"));
}

TEST_F(AliceSiteTest, PassivePortsComeFromTheRangeInTurn) {
  // Below the system's range of ephemeral ports, so no other test is handed them.
  site.Domain().passivePortLow = 20931;
  site.Domain().passivePortHigh = 20933;
  site.Start();
  std::vector<std::string> replies;
  // Each round logs in anew, so the place in the range has to be kept across sessions. Three ports
  // and four requests: the last one wraps round to 20931, which also shows that both ends of the
  // range are used.
  for (int i = 0; i < 4; ++i) {
    FtpControl control(site.Port());
    (void)control.ReadReply();
    ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
    replies.push_back(control.Command("EPSV"));
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"229 Entering Extended Passive Mode (|||20931|)\r\n",
                                               "229 Entering Extended Passive Mode (|||20932|)\r\n",
                                               "229 Entering Extended Passive Mode (|||20933|)\r\n",
                                               "229 Entering Extended Passive Mode (|||20931|)\r\n"}));
}

// Each download leaves its passive port in TIME-WAIT on the server's side; the range serves more
// transfers than it holds ports all the same.
TEST_F(AliceSiteTest, MoreSequentialPassiveTransfersThanTheRangeHoldsPortsAllSucceed) {
  // Five ports for twenty transfers, so on average each port has to serve four times within
  // moments.
  site.Domain().passivePortLow = 20951;
  site.Domain().passivePortHigh = 20955;
  site.Start();
  WriteText(Home() / "file.txt", "passive data");
  constexpr int kTransfers = 20;
  std::vector<std::string> args;
  for (int i = 0; i < kTransfers; ++i) {
    // curl pairs each -o with a URL in order and fetches them one after the other in a single run.
    args.insert(args.end(),
                {Url("file.txt"), "-o", (Local() / ("copy" + std::to_string(i))).string()});
  }
  const ProgramRun run = RunCurl(args);
  EXPECT_EQ(run.status, 0) << run.err;
  // With several transfers curl's exit status speaks for the last one only, so each copy is read
  // to catch a failure in the middle.
  for (int i = 0; i < kTransfers; ++i) {
    EXPECT_EQ(ReadAll(Local() / ("copy" + std::to_string(i))), "passive data") << i;
  }
}

// A passive port another socket listens on is not taken; the log says why EPSV failed.
TEST_F(AliceSiteTest, APassivePortInUseIsRefusedAndTheLogSaysWhy) {
  constexpr uint16_t kPort = 20957;
  // A range of one port leaves the server no other to turn to, so the clash must show in the
  // reply.
  site.Domain().passivePortLow = kPort;
  site.Domain().passivePortHigh = kPort;
  platform::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(kPort);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The port is held, listening, before the server starts and until the test ends, so it is taken
  // whenever EPSV tries it.
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
  EXPECT_EQ(control.Command("EPSV"), "550 PASV failed...\r\n");
  EXPECT_TRUE(site.WaitForLog("Could not open a data listener: Address already in use"));
}

TEST_F(AliceSiteTest, PasvAnnouncesTheControlConnectionsAddressOrThePassiveAddress) {
  site.Domain().address = "0.0.0.0";
  site.Start();
  {
    FtpControl control(site.Port());
    (void)control.ReadReply();
    ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
    // Only the four address numbers are compared; the two that follow encode the port, which
    // varies.
    EXPECT_TRUE(control.Command("PASV").starts_with("227 Entering Passive Mode (127,0,0,1,"));
  }
  // The first session has ended with its block. The site is stopped before the address changes, so
  // the second PASV comes from a server started with the new setting.
  site.Stop();
  site.Domain().passiveAddress = "10.1.2.3";
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  ASSERT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
  EXPECT_TRUE(control.Command("PASV").starts_with("227 Entering Passive Mode (10,1,2,3,"));
}

// The upload stops when the quota is reached, with the quota reply; the file keeps what fitted.
TEST_F(AliceSiteTest, UploadStopsAtTheQuota) {
  // One unit of quota is one MiB, as the 1024 * 1024 limits below show; the 3 MiB upload must
  // therefore break off part way.
  site.UpdateUser(aliceId, [](CSUser& user) { user.quota = 1; });
  site.Start();
  WriteRandomFile(Local() / "big.bin", 3 * 1024 * 1024);
  const std::string big = (Local() / "big.bin").string();
  const ProgramRun run =
      RunTransferSteps("127.0.0.1", site.Port(),
                       {"plain", "login:alice:Secret1", "push:" + big + ":big.bin",
                        "push:" + big + ":again.bin", "zstor:" + big + ":zipped.bin"});
  // Counted first, because the loop below would pass without a single check if the script had
  // printed no "end" line.
  EXPECT_EQ(LinesWith(run.out, "end ").size(), 3u) << run.out << run.err;
  for (const std::string& end : LinesWith(run.out, "end ")) {
    EXPECT_EQ(end, "error 552 Transfer aborted.  Quota exceeded.") << run.out;
  }
  EXPECT_LE(fs::file_size(Home() / "big.bin"), 1024u * 1024u);
  // The three files together stay within the one MiB, so the quota applies to the user's total and
  // not to each file.
  EXPECT_LE(fs::file_size(Home() / "big.bin") + fs::file_size(Home() / "again.bin") +
                fs::file_size(Home() / "zipped.bin"),
            1024u * 1024u);
}

// The post-transfer command gets the file name as one argument; a hostile name runs nothing.
TEST_F(AliceSiteTest, PostTransferCommandTakesAHostileNameAsOneArgument) {
  // %1 stands for the file and is followed directly by ".done", so the name of the file touch
  // creates shows exactly which argument it was given.
  site.UpdateUser(aliceId, [](CSUser& user) { user.postUploadCommand = "/usr/bin/touch %1.done"; });
  site.Start();
  const std::string name = "x; touch HACKED; $(touch HACKED2) y.txt";
  WriteText(Local() / "in.txt", "data");
  // The same name percent-encoded for the URL: %3B is the semicolon, %20 the space and %24 the
  // dollar sign.
  const ProgramRun run = RunCurl({"-T", (Local() / "in.txt").string(),
                                  Url("x%3B%20touch%20HACKED%3B%20%24(touch%20HACKED2)%20y.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  // This file can exist only if the whole name, spaces and semicolons included, reached touch as
  // one argument. The checks below look for the traces of a shell, both in the home and in the
  // folder the test runs in.
  EXPECT_TRUE(fs::exists(Home() / (name + ".done")));
  EXPECT_FALSE(fs::exists(Home() / "HACKED"));
  EXPECT_FALSE(fs::exists(Home() / "HACKED2"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "HACKED"));
}

TEST_F(AliceSiteTest, FailedPostTransferCommandTurnsTheReplyInto552) {
  site.UpdateUser(aliceId, [](CSUser& user) {
    // /bin/false exits with 1 while the expected result is 0, and that difference is what turns
    // the reply into an error.
    user.postDownloadCommand = "/bin/false";
    user.postDownloadResult = 0;
  });
  site.Start();
  WriteText(Home() / "a.txt", "hello");
  const ProgramRun run = RunCurl({"-v", "-o", (Local() / "a.txt").string(), Url("a.txt")});
  EXPECT_TRUE(Holds(run.err, "552 Transfer aborted.  External call failed (")) << run.err;
  // The command runs after the data has been sent, so the client holds the complete file in spite
  // of the 552.
  EXPECT_TRUE(SameContents(Home() / "a.txt", Local() / "a.txt"));
}

// A download of a file that cannot be opened is refused before "150": the client sees one error
// reply and no transfer start. An upload always starts with "150" and then refuses the file.
// Uploads onto a folder or a FIFO, downloads of a FIFO, a folder or a missing file.
TEST_F(AliceSiteTest, AFileThatCannotBeOpenedIsRefusedBefore150ByRetrAndAfter150ByStor) {
  site.Start();
  fs::create_directories(Home() / "folder");
  // Opening a FIFO in the ordinary way blocks until someone opens its other end, so a server that
  // did not refuse it could hang here.
  ASSERT_EQ(::mkfifo((Home() / "pipe").c_str(), 0600), 0);
  // The script joins the replies to one command with " / ", so a single string shows both how many
  // came and in which order. STOR and APPE onto the folder differ in the final reply.
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"RETR pipe", "550 RETR failed..."},
      {"RETR folder", "550 RETR failed..."},
      {"RETR missing.bin", "550 RETR failed..."},
      {"STOR folder", "150 STOR command started / 451 Access denied..."},
      {"STOR pipe", "150 STOR command started / 451 Access denied..."},
      {"APPE folder", "150 STOR command started / 550 STOR failed..."},
  };
  std::vector<std::string> steps = {"plain", "login:alice:Secret1"};
  for (const auto& c : cases) steps.push_back(std::string("replies:") + c.command);
  const ProgramRun run = RunTransferSteps("127.0.0.1", site.Port(), steps);
  const std::vector<std::string> replies = LinesWith(run.out, "replies ");
  // The loop pairs replies with cases by index, so a missing line has to stop the test here.
  ASSERT_EQ(replies.size(), std::size(cases)) << run.out << run.err;
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i], cases[i].reply) << cases[i].command;
  }
  // The refused uploads must not have replaced the folder or the FIFO with a regular file.
  EXPECT_TRUE(fs::is_directory(Home() / "folder"));
  EXPECT_TRUE(fs::is_fifo(Home() / "pipe"));
}

// Clients that never read their downloads: each download ends once its peer has taken no byte
// for the stall time, as a failed transfer with one log line and its data connection ended, and
// the session goes on.
TEST_F(AliceSiteTest, DownloadsWhosePeerTakesNoByteFailAfterTheStallTime) {
  constexpr int kClients = 20;
  // All clients are connected at the same time, so the limit has to admit every one of them.
  site.Domain().connectionLimit = kClients;
  site.Start();
  // Changed on the running server, but before the first client connects. Two seconds keep the test
  // short and stay well below the 15 allowed later.
  site.Server()->MutableSettings().sendStall = 2s;
  // Sparse, and far more than the buffers between the two ends hold.
  constexpr int64_t kSize = int64_t{1} << 30;
  // resize_file needs a file that exists, so an empty one is made first and then stretched to 1
  // GiB.
  std::ofstream(Home() / "big.bin").close();
  fs::resize_file(Home() / "big.bin", kSize);
  // What one client saw. The threads only record; the main thread does the comparing once they
  // have all been joined.
  struct Outcome {
    std::string started;
    std::string ended;
    std::chrono::steady_clock::duration held{};
    bool closed = false;
    int64_t received = 0;
    std::string after;
  };
  // Sized before any thread starts and not changed afterwards, so the reference each thread holds
  // stays valid and no two threads write to the same element.
  std::vector<Outcome> outcomes(kClients);
  std::vector<std::thread> clients;
  for (Outcome& out : outcomes) {
    clients.emplace_back([this, &out] {
      FtpControl control(site.Port());
      (void)control.ReadReply();
      (void)control.Login("alice", "Secret1");
      (void)control.Command("TYPE I");
      // The data connection is open before RETR is sent and is not read until the final reply has
      // come. With the 4096-byte buffer the server's sends soon find no room.
      const platform::UniqueFd data = ConnectPassive(control, 4096);
      out.started = control.Command("RETR big.bin");
      const auto start = std::chrono::steady_clock::now();
      // Waits up to 30 seconds, twice the limit checked below, so a late reply is still recorded
      // and fails on its time and not on an empty text.
      out.ended = control.ReadReply(30s);
      out.held = std::chrono::steady_clock::now() - start;
      // Reading starts only now and drains what the kernels had buffered. Reaching the end shows
      // that the server ended the connection; fewer bytes than the file's size show that the
      // download was cut short.
      out.closed = ReadUntilClosed(data.get(), 10s, out.received);
      out.after = control.Command("NOOP");
    });
  }
  for (std::thread& client : clients) client.join();
  for (const Outcome& out : outcomes) {
    EXPECT_EQ(out.started, "150 RETR command started\r\n");
    EXPECT_EQ(out.ended, "550 RETR failed...\r\n");
    EXPECT_LT(out.held, 15s);
    EXPECT_TRUE(out.closed);
    EXPECT_LT(out.received, kSize);
    EXPECT_EQ(out.after, "200 NOOP command successful\r\n");
  }
  const std::vector<std::string>& log = site.LogLines();
  // An exact count: a client without a log line fails the test, and so does a transfer logged
  // twice.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return Holds(line,
                                         "RETR failed, error 20 (A timeout occurred.), big.bin");
                          }),
            kClients);
}

// A listing is a data transfer too: one the client never reads ends after the stall time.
TEST_F(AliceSiteTest, ListingsWhosePeerTakesNoByteFailAfterTheStallTime) {
  site.Start();
  site.Server()->MutableSettings().sendStall = 2s;
  // Long names, so the listing is far more than the buffers between the two ends hold.
  const fs::path folder = Home() / "many";
  // Hard links to one empty file give 40000 entries without 40000 files. Each name has at least
  // 201 characters, so the names alone come to more than 8 MB.
  fs::create_directory(folder);
  std::ofstream(folder / "first").close();
  const std::string stem(200, 'n');
  for (int i = 0; i < 40000; ++i)
    fs::create_hard_link(folder / "first", folder / (stem + std::to_string(i)));
  FtpControl control(site.Port());
  (void)control.ReadReply();
  (void)control.Login("alice", "Secret1");
  // As with the downloads, the connection exists before the command and stays unread until the
  // server reports the failure.
  const platform::UniqueFd data = ConnectPassive(control, 4096);
  EXPECT_EQ(control.Command("LIST many"), "150 Opening ASCII mode data connection\r\n");
  const auto start = std::chrono::steady_clock::now();
  // A stalled listing ends with 452, not with the 550 of a download. The 60-second wait is longer
  // than the 30 checked next, so a slow server still shows its reply.
  EXPECT_EQ(control.ReadReply(60s), "452 Directory listing error...\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  int64_t received = 0;
  // The closed data connection and the NOOP after it show that only the listing was given up and
  // the session still works.
  EXPECT_TRUE(ReadUntilClosed(data.get(), 10s, received));
  EXPECT_EQ(control.Command("NOOP"), "200 NOOP command successful\r\n");
}

// The notification after a transfer names the file as the client gave it when a post-transfer
// command ran; without a command, or after a failed transfer, by its local path.
TEST_F(AliceSiteTest, TheNotificationNamesTheClientPathOnlyAfterACommandRan) {
  mail::ScriptPeer mailServer("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(mailServer.Started());
  // The id 7 ties this sender to the two notification fields set on the user below.
  CSNotification sender = PlainMailSender(7, mailServer.Host());
  sender.when = 3;
  // The brackets mark where the inserted name begins and ends: "file [sub/b.txt]" cannot match a
  // full path that merely ends in sub/b.txt.
  sender.message = "file [%KESTFILENAME9999]";
  ASSERT_TRUE(site.Store().SaveNotification(sender));
  // Only uploads get a command. Both kinds of transfer send a mail, so the download shows the name
  // used when no command ran.
  site.UpdateUser(aliceId, [](CSUser& user) {
    user.uploadNotification = 7;
    user.downloadNotification = 7;
    user.postUploadCommand = "/bin/true";
  });
  fs::create_directories(Home() / "sub");
  WriteText(Home() / "sub" / "a.txt", "hello");
  WriteText(Local() / "b.txt", "upload");
  site.Start();
  // One upload and two downloads, the last of a file that does not exist. Their order here is the
  // order in which the mails are expected.
  const ProgramRun run = RunTransferSteps(
      "127.0.0.1", site.Port(),
      {"plain", "login:alice:Secret1", "stor:" + (Local() / "b.txt").string() + ":sub/b.txt",
       "retr:sub/a.txt:" + (Local() / "a.txt").string(),
       "retr:sub/missing.txt:" + (Local() / "missing.txt").string()});
  // canonical resolves symbolic links on the way to the home, so the text matches the real path
  // the mails carry.
  const std::string home = fs::canonical(Home()).string();
  const std::string expected[] = {"file [sub/b.txt]", "file [" + home + "/sub/a.txt]",
                                  "file [" + home + "/sub/missing.txt]"};
  // Takes one mail for each step in turn: the upload by the client's path, then the finished and
  // the failed download by their full local paths.
  for (const std::string& file : expected) {
    const std::string mail = mail::NextMail(mailServer);
    EXPECT_TRUE(Holds(mail, file)) << mail << run.out << run.err;
  }
}

}  // namespace
}  // namespace kest::test::ftp

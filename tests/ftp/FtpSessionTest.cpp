/*
 * Drives the FTP server over loopback control connections and compares its replies byte for byte,
 * along with the lines it logs. The server runs in the test process, so a case changes Domain()
 * before Start(), which saves and starts that record, and shortens timing through Server()
 * afterwards, when the server exists. Replies are matched to commands purely by order, so a case
 * that checks them first reads the greeting; otherwise each comparison would be one reply behind.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "FtpTestSupport.h"
#include "ftp/CUT_FTPServer.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;

// Body lines begin with blanks rather than 214, so FtpControl::ReadReply reads on past them and
// stops at the last line, where a blank follows the code.
constexpr std::string_view kHelp =
    "214-The following commands are implemented\r\n"
    "     USER  PASS  ACCT  QUIT  PORT  RETR\r\n"
    "     STOR  DELE  RNFR  PWD   CWD   CDUP\r\n"
    "     MKD   RMD   NOOP  TYPE  MODE  STRU\r\n"
    "     LIST  NLST  HELP  FEAT  UTF8  PASV\r\n"
    "     MDTM  REST  PBSZ  PROT  OPTS  CCC\r\n"
    "     XCRC  SIZE  MFMT  CLNT  ABORT\r\n"
    "214  HELP command successful\r\n";

TEST(FtpSessionTest, GreetsWithTheBannerVersion) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  ASSERT_TRUE(control.Connected());
  EXPECT_EQ(control.ReadReply(), "220 Kest FTP Server 1.0-test\r\n");
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] connected "));
}

TEST(FtpSessionTest, WelcomeAndGoodbyeTextsAreMultiLineReplies) {
  FtpSite site;
  const std::filesystem::path goodbye = site.HomePath() / "bye.txt";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server can read it. Its bare LF comes back as CR LF, and both lines get the 221-
  // prefix.
  std::ofstream(goodbye) << "See you\nsoon";
  site.Domain().welcome = "Hello there";
  site.Domain().goodbye = goodbye.string();
  site.Start();
  FtpControl control(site.Port());
  EXPECT_EQ(control.ReadReply(), "220-Hello there\r\n220 \r\n");
  EXPECT_EQ(control.Command("QUIT"), "221-See you\r\n221-soon\r\n221-\r\n221 Goodbye\r\n");
  EXPECT_TRUE(control.WaitClosed(5s));
}

// TCP_NODELAY of the server's end of the one connection accepted on `port` in this process
// (the server runs in it); -1 when there is no such socket.
int AcceptedSocketNoDelay(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t length = sizeof local;
    // Descriptors that are not sockets fail getsockname and are skipped. The client's end is open
    // in this process too, but `port` is its peer's port, not its own, so the local port check
    // passes it over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.ss_family != AF_INET ||
        ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port) != port) {
      continue;
    }
    // The listener has no peer.
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    int on = 0;
    length = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0) return -1;
    return on;
  }
  return -1;
}

// A reply written while the client still delays its acknowledgement of the one before (the 226
// after the 150) must not wait for it.
TEST(FtpSessionTest, ControlConnectionSendsRepliesWithoutNagle) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  // The greeting also shows that the server has accepted the connection; before that the helper
  // might find no accepted socket and return -1.
  ASSERT_FALSE(control.ReadReply().empty());
  EXPECT_EQ(AcceptedSocketNoDelay(site.Port()), 1);
}

// Replies of a session that has not logged in.
TEST(FtpSessionTest, AnswersBeforeLogin) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  // The cases share one connection and run in this order: PASS comes before a USER with a name has
  // been sent, and none of the commands logs in.
  const struct {
    const char* command;
    std::string reply;
  } cases[] = {
      {"NOOP", "200 NOOP command successful\r\n"},
      {"noop", "200 NOOP command successful\r\n"},
      {"HELP", std::string(kHelp)},
      {"PWD", "502 Command unknown, not supported or not allowed...\r\n"},
      {"CWD /", "502 Command unknown, not supported or not allowed...\r\n"},
      {"SYST", "502 Command unknown, not supported or not allowed...\r\n"},
      {"CLNT x", "502 Command unknown, not supported or not allowed...\r\n"},
      {"STOU x", "502 Command unknown, not supported or not allowed...\r\n"},
      {"PASS secret", "500 PASS: USER must be sent first\r\n"},
      {"PSWD", "530 Please login first\r\n"},
      {"SITE", "501 SITE: Invalid parameter...\r\n"},
      {"SITE CHMOD 755 x", "502 Command not supported\r\n"},
      {"SITE PSWD a b", "502 Command not supported\r\n"},
      {"AUTH", "500 AUTH: command not understood\r\n"},
      {"AUTH KERBEROS", "504 Unknown security\r\n"},
      {"AUTH SSL", "500 SSLv3 disabled (try AUTH TLS)...\r\n"},
      {"USER", "500 USER: command not understood\r\n"},
      {"", "502 Command unknown, not supported or not allowed...\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(control.Command(c.command), c.reply) << c.command;
  // The refusal of AUTH SSL leaves the session open.
  EXPECT_EQ(control.Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST(FtpSessionTest, FeatListsWhatTheDomainOffers) {
  // Three of the flags switch a feature off, so false means offered: the first row lists AUTH and
  // MODE Z but no CLNT, the second the reverse. A charset of 1 adds the UTF8 line, and
  // machineListings adds MLST and MLSD.
  const struct {
    bool tlsOff;
    int charset;
    bool machineListings;
    bool modeZOff;
    bool clntOff;
    std::string reply;
  } cases[] = {
      {false, 0, false, false, true,
       "211-Extensions supported\r\n AUTH SSL\r\n AUTH TLS\r\n MODE Z\r\n211 END\r\n"},
      {true, 1, true, true, false,
       "211-Extensions supported\r\n MLST type*;size*;create*;modify*;\r\n MLSD\r\n UTF8\r\n"
       " CLNT\r\n211 END\r\n"},
  };
  for (const auto& c : cases) {
    FtpSite site;
    site.Domain().tlsOff = c.tlsOff ? 1 : 0;
    site.Domain().charsetMode = c.charset;
    site.Domain().machineListings = c.machineListings ? 1 : 0;
    site.Domain().modeZOff = c.modeZOff ? 1 : 0;
    site.Domain().clntOff = c.clntOff ? 1 : 0;
    site.Start();
    FtpControl control(site.Port());
    (void)control.ReadReply();
    EXPECT_EQ(control.Command("FEAT"), c.reply);
    if (c.tlsOff) {
      EXPECT_EQ(control.Command("AUTH TLS"), "504 AUTH: Security not enabled\r\n");
    }
  }
}

TEST(FtpSessionTest, OverLongLineIsRefusedOnceAndItsTailNeverRuns) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  // The tail of the line would read as a command of its own.
  control.SendRaw(std::string(256, 'N') + "QUIT\r\n");
  // The line sent is 256 + 4 + 2 = 262 bytes, six more than the one accepted below.
  EXPECT_EQ(control.ReadReply(), "500 Command line too long\r\n");
  // Had the tail run as QUIT, or a second refusal been sent, that reply would be read here in
  // place of the 200.
  EXPECT_EQ(control.Command("NOOP"), "200 NOOP command successful\r\n");
  // A line of 256 bytes with its CR LF is a line.
  EXPECT_EQ(control.Command("NOOP" + std::string(250, ' ')), "200 NOOP command successful\r\n");
  // A line that arrives in pieces is one line.
  control.SendRaw("NO");
  // Gives the server time to read the first piece alone; sent back to back, both could arrive in
  // one read.
  std::this_thread::sleep_for(300ms);
  control.SendRaw("OP\r\n");
  EXPECT_EQ(control.ReadReply(), "200 NOOP command successful\r\n");
  EXPECT_TRUE(site.WaitForLog("buffer overflow, ignored"));
}

TEST(FtpSessionTest, IdleClientIsSentGoodbye) {
  FtpSite site;
  site.Domain().idleTimeout = 2;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(control.ReadReply(15s), "221 Goodbye - idle time exceeded\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(control.WaitClosed(5s));
}

// The limit is 2 minutes with the minute cut to 3 s, so the session should end after about 6 s;
// checking for at least 5 s allows for the time used before the clock is read.
TEST(FtpSessionTest, SessionTimeLimitEndsABusySession) {
  FtpSite site;
  site.Domain().sessionLimit = 2;
  site.Start();
  site.Server()->MutableSettings().minute = 3s;
  FtpControl control(site.Port());
  (void)control.ReadReply();
  const auto start = std::chrono::steady_clock::now();
  std::string reply;
  // A NOOP each half second keeps the session from being idle, so the time limit is what ends it.
  // If it does not, the loop gives up after 30 s with the 200 still in `reply`, and the comparison
  // fails.
  while (std::chrono::steady_clock::now() - start < 30s) {
    reply = control.Command("NOOP");
    if (reply != "200 NOOP command successful\r\n") break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(reply, "221 Session time exceeded\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FtpSessionTest, TransferIdleLimitWithoutIdleTimeOut) {
  FtpSite site;
  // Zero turns the ordinary idle time-out off, leaving the transfer idle limit of 1 minute, here 2
  // s. The reply wording differs from that of the ordinary time-out, which tells the two apart.
  site.Domain().idleTimeout = 0;
  site.Domain().transferIdleLimit = 1;
  site.Start();
  site.Server()->MutableSettings().minute = 2s;
  FtpControl control(site.Port());
  (void)control.ReadReply();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(control.ReadReply(30s), "221 Idle time exceeded\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST(FtpSessionTest, StopEndsOpenSessionsWithDisconnecting) {
  FtpSite site;
  site.Start();
  FtpControl first(site.Port());
  FtpControl second(site.Port());
  (void)first.ReadReply();
  (void)second.ReadReply();
  EXPECT_EQ(second.Command("NOOP"), "200 NOOP command successful\r\n");
  const auto start = std::chrono::steady_clock::now();
  // Stop() runs on its own thread so that the replies can be read while it is in progress. The
  // checks before join() are EXPECT, not ASSERT: an early return would destroy a joinable thread,
  // which terminates the process.
  std::thread stopper([&] { site.Stop(); });
  EXPECT_EQ(first.ReadReply(10s), "500 Disconnecting\r\n");
  EXPECT_EQ(second.ReadReply(10s), "500 Disconnecting\r\n");
  stopper.join();
  // Sessions notice the stop at their next poll, within one poll of five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(first.WaitClosed(2s));
}

// A client that queues a flood of commands without reading the replies and leaves: its session
// ends at the first reply it cannot send, before and after login.
TEST(FtpSessionTest, DepartedClientsQueuedCommandsEndWithTheFirstFailedReply) {
  FtpSite site;
  std::filesystem::create_directories(site.Root() / "alice");
  site.AddUser("alice", "Secret1", (site.Root() / "alice").string() + "/");
  site.Start();
  // The second pass puts USER and PASS at the head of the same byte stream, so the login happens
  // without the client reading a reply.
  for (const std::string_view login : {"", "USER alice\r\nPASS Secret1\r\n"}) {
    // Non-blocking, because send() has to fail once the buffers are full; a blocking one could
    // wait for a server that is itself held up by unread replies. connect() then returns at once,
    // and poll() waits for it to finish.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(site.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    pollfd entry{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    std::string flood(login);
    for (int i = 0; i < 400000; ++i) flood += "NOOP\r\n";
    size_t sent = 0;
    while (sent < flood.size()) {
      const ssize_t n = ::send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the buffers are full: as much is queued as will be
      sent += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(300ms);  // the session is working through the queue
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (site.Server()->ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(site.Server()->ConnectionCount(), 0) << login;
  }
}

TEST(FtpSessionTest, ClientsOverTheConnectionLimitAreRefused) {
  FtpSite site;
  site.Domain().connectionLimit = 1;
  site.Start();
  FtpControl first(site.Port());
  // Reading this greeting makes sure the first client is counted before the second connects;
  // otherwise the wrong one could be refused.
  ASSERT_EQ(first.ReadReply(), "220 Kest FTP Server 1.0-test\r\n");
  FtpControl second(site.Port());
  EXPECT_EQ(second.ReadReply(), "550 Too many connections, please try later...\r\n");
  EXPECT_TRUE(second.WaitClosed(5s));
  // The number counts the refused client too: 1 allowed + 1.
  EXPECT_TRUE(site.WaitForLog("(2) Max connections reached"));
}

TEST(FtpSessionTest, CommandLogMasksPasswords) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  EXPECT_EQ(control.Command("USER nobody"), "331 password required for nobody\r\n");
  EXPECT_EQ(control.Command("site pswd old-secret new-secret"), "502 Command not supported\r\n");
  EXPECT_EQ(control.Command("NOOP"), "200 NOOP command successful\r\n");
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] [nobody] site pswd failed"));
  EXPECT_EQ(control.Command("PASS wrong-secret"), "530 User cannot log in...\r\n");
  EXPECT_TRUE(control.WaitClosed(5s));
  // Waiting for the disconnect line lets the session finish logging before its lines are searched.
  EXPECT_TRUE(site.WaitForLog("[127.0.0.1] [nobody] disconnected "));
  // Each password sent above contains the word secret, so one search covers them all.
  for (const std::string& line : site.LogLines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST(FtpSessionTest, ClientTextInRepliesIsNeutralised) {
  FtpSite site;
  site.Start();
  FtpControl control(site.Port());
  (void)control.ReadReply();
  // The literal is split because b is a hex digit: written in one piece, the escape would take it
  // in and give the single character 0x1b. The control byte comes back as a question mark.
  EXPECT_EQ(control.Command("USER a\x01" "b"), "331 password required for a?b\r\n");
  EXPECT_EQ(control.Command("PBSZ 0"), "502 Command unknown, not supported or not allowed...\r\n");
}

}  // namespace
}  // namespace kest::test::ftp

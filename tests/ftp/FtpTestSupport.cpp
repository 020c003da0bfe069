/*
 * Sets up a throwaway site, runs its FTP and web servers in the test process and talks to them
 * through a plain control connection. FtpSite's constructor prepares the home, store, certificate
 * and domain record; Start() saves the record, passes it through the domain-start code and reads
 * back the ports the system chose. The servers log into a sink that LogLines() and WaitForLog()
 * drain into one growing list. FtpControl buffers what it receives and cuts replies out of that
 * one at a time.
 */
#include "FtpTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "TestPki.h"
#include "net/CUT_CertificateStore.h"
#include "net/CertificateFolders.h"
#include "tests/store/StoreTestSupport.h"
#include "web/WebDomainStart.h"

namespace kest::test::ftp {

using namespace std::chrono_literals;

namespace {

int PortOf(const CUT_WSServer* server) {
  if (server == nullptr) return 0;
  const sockaddr_storage* address = server->ListenerAddress(0);
  if (address == nullptr) return 0;
  if (address->ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

// Starts the servers of a domain as the application does: the start line, the legacy port rule,
// then the FTP server ("DFTP") and the web server ("DHS").
SiteServers StartServers(CSDomain domain, const session::DomainStartContext& context,
                         std::chrono::milliseconds webHeadTime) {
  SiteServers servers;
  session::LogDomainStart(domain, context);
  session::ApplyLegacyPorts(domain);
  if (domain.ftpOff == 0) {
    session::StartedListener<CUT_FTPServer> ftp = StartDomainFtpServer(domain, context);
    servers.ftp = std::move(ftp.server);
    servers.listenFailed = ftp.listenFailed;
  }
  if (domain.httpsOn != 0) {
    session::StartedListener<::web::WebServer> web =
        ::web::StartDomainWebServer(domain, context, webHeadTime);
    servers.web = std::move(web.server);
    // Keeps a failure of the FTP listener, which the web server's result would otherwise
    // overwrite.
    servers.listenFailed = servers.listenFailed || web.listenFailed;
  }
  return servers;
}

}  // namespace

void InstallCertificate() {
  tls::CertOptions options;
  const tls::TestIdentity identity = tls::MakeIdentity(options);
  (void)net::OpenStoreFolder(net::StoreLocation::kLocalMachine, "MY", true);
  CUT_CertificateStore store;
  if (store.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE) == 0) {
    (void)store.AddCertificate(identity.Certificate());
  }
}

// root_ can be built from home_ because home_ is declared first. config.dat has to be in place
// before the store opens it below.
FtpSite::FtpSite(std::string_view config) : root_(home_.path() / "root") {
  std::filesystem::create_directories(root_);
  if (!config.empty()) {
    EXPECT_EQ(platform::WriteFileAtomically(home_.path() / "config.dat", config), 0);
  }
  store_ = std::make_unique<CRegFuncSrvr>();
  (void)store_->OpenConfig();
  InstallCertificate();
  domain_.id = kDomainId;
  domain_.name = "test.example";
  domain_.address = "127.0.0.1";
  // Port 0 lets the system pick a free one; Start() then asks the listener which it got.
  domain_.ftpPort = 0;
  domain_.httpsPort = 0;
  domain_.baseFolder = root_.string() + "/";
  // Test clients usually share one loopback address, so failed logins or parallel connections
  // could otherwise shut out later ones.
  domain_.autoBansOff = 1;
  domain_.perAddressLimit = 0;
  domain_.certificate = "localhost";
}

// Needed before the members go: log_ is declared after servers_ and would be destroyed first,
// while the servers still have a pointer to it.
FtpSite::~FtpSite() { Stop(); }

int FtpSite::AddUser(const std::string& name, const std::string& password, const std::string& home,
                     bool locked, const std::vector<std::string>& permissions) {
  CSUser user;
  user.id = ++nextUserId_;
  user.domainId = static_cast<int32_t>(kDomainId);
  user.name = name;
  user.password = password;
  user.home = home;
  user.lockedInHome = locked ? 1 : 0;
  for (const std::string& entry : permissions) (void)user.AddPermission(entry);
  EXPECT_TRUE(store_->SaveUser(user));
  return user.id;
}

void FtpSite::UpdateUser(int id, const std::function<void(CSUser&)>& change) {
  // Loads the whole record first, so that fields the callback leaves alone are saved as they were.
  CSUser user = LoadUser(id);
  change(user);
  EXPECT_TRUE(store_->SaveUser(user));
}

CSUser FtpSite::LoadUser(int id) {
  CSUser user;
  user.id = id;
  user.domainId = static_cast<int32_t>(kDomainId);
  EXPECT_TRUE(store_->LoadUser(user));
  return user;
}

void FtpSite::Start() {
  // ASSERT in a void helper returns from this function alone: the calling test goes on, with port_
  // still 0 on a first start.
  ASSERT_TRUE(store_->SaveDomain(domain_));
  session::DomainStartContext context;
  context.store = store_.get();
  context.failures = &failures_;
  context.serverIdentText = "1.0-test";
  context.logWindow = &log_;
  context.logWindowNeedsSystemLog = false;
  servers_ = StartServers(domain_, context, webHeadTime_);
  ASSERT_FALSE(servers_.listenFailed);
  port_ = PortOf(servers_.ftp.get());
  webPort_ = PortOf(servers_.web.get());
}

CSDomain FtpSite::Clash() const {
  CSDomain clash = domain_;
  // domain_ still holds port 0, which would get a free port and no clash; the real one is known
  // only after Start().
  clash.ftpPort = port_;
  return clash;
}

SiteServers FtpSite::StartClash() {
  session::DomainStartContext context;
  context.store = store_.get();
  return StartServers(Clash(), context, ::web::WebRequest::kHeadTime);
}

void FtpSite::Stop() {
  // Resetting an empty pointer does nothing, so the destructor may stop the site again after a
  // test has done so.
  servers_.ftp.reset();
  servers_.web.reset();
}

const std::vector<std::string>& FtpSite::LogLines() {
  // Taking a message removes it from the sink, so its text is kept in logLines_. That list only
  // grows, and an index taken earlier stays valid.
  while (std::optional<LogMessage> message = log_.TryTake()) {
    if (message->msg) logLines_.push_back(message->msg->Text());
  }
  return logLines_;
}

bool FtpSite::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The list is searched from its start on each pass, so a line logged before the call counts too,
  // and a zero timeout still gets one search.
  for (;;) {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (std::optional<LogMessage> message = log_.WaitTake(50ms); message && message->msg) {
      logLines_.push_back(message->msg->Text());
    }
  }
}

void MailOneTimeCodes(FtpSite& site, int userId, const mail::ScriptPeer& mailServer) {
  // The 7 ties this saved sender to the user's otpSender below; the two must change together.
  ASSERT_TRUE(site.Store().SaveNotification(PlainMailSender(7, mailServer.Host())));
  site.UpdateUser(userId, [](CSUser& user) {
    user.otpSender = 7;
    user.SetOtpAddress("alice@example.com");
  });
}

// ---- FtpControl ----------------------------------------------------------------------------

FtpControl::FtpControl(int port, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    // With no port set, the system picks one, and the server sees `source` as the client's
    // address.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FtpControl::~FtpControl() {
  if (fd_ >= 0) ::close(fd_);
}

void FtpControl::SendRaw(std::string_view bytes) {
  // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
  // by the server into an error instead of a SIGPIPE that would kill the test process; the caller
  // notices it as a missing reply.
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool FtpControl::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // A line already buffered is returned even after the deadline or once the connection has
    // closed.
    const size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      line = pending_.substr(0, end + 2);
      pending_.erase(0, end + 2);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Must come before poll(), where a negative timeout would mean waiting without end.
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::string FtpControl::ReadReply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string reply;
  std::string line;
  while (ReadLine(line, deadline)) {
    reply += line;
    // Taken anew on each pass, because appending to `reply` can move its characters and leave an
    // old view dangling.
    const std::string_view first(reply.data(), std::min<size_t>(reply.size(), 3));
    // For "220-Hello there" the dash at index 3 marks a multi-line reply, which "220 " then ends;
    // a HELP line that starts with blanks fails the code comparison and is just added.
    const bool multi = reply.size() > 3 && reply[3] == '-';
    if (!multi) return reply;
    // A multi-line reply ends with a line of the same code and a blank.
    if (line.size() > 3 && line.compare(0, 3, first) == 0 && line[3] == ' ') return reply;
  }
  // Time ran out or the connection closed: a partly received multi-line reply is returned as it
  // stands.
  return reply;
}

bool FtpControl::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return true;
    // Kept, so a later ReadReply() can still return replies that came before the close.
    pending_.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// The greeting must have been read already. Otherwise USER would take it as its reply, and the
// reply to USER would be returned as the answer to PASS.
std::string FtpControl::Login(const std::string& user, const std::string& password) {
  (void)Command("USER " + user);
  return Command("PASS " + password);
}

// ---- Client programs -----------------------------------------------------------------------

ProgramRun RunPythonClient(const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {"/usr/bin/python3", KEST_FTP_TEST_DIR "/ftp_client.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeout);
}

}  // namespace kest::test::ftp

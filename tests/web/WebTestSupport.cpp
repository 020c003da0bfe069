/*
 * Test client and test site for an HTTPS server on the loopback address. WebSite prepares a domain
 * with one user and starts it; its Request adds that user's credentials and goes through
 * WebExchange to WebExchangePieces, which connects with HoldConnection, speaks TLS, gathers the
 * raw bytes and lets ParseReply split them into a WebReply. A failed connection or handshake gives
 * an empty reply with status 0, not a test failure. Start has to run before Request, which needs
 * the port of the running site.
 */
#include "WebTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "net/CBase64Coding.h"
#include "text/ProtocolText.h"

namespace kest::test::ftp {

namespace {

using Clock = std::chrono::steady_clock;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Waits until the socket is readable or the deadline passes.
bool WaitReadable(int fd, Clock::time_point deadline) {
  // Rounds down to whole milliseconds, so less than 1 ms left counts as expired. A negative
  // timeout would make poll wait without limit, hence the return below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

void ParseReply(WebReply& reply) {
  const size_t end = reply.raw.find("\r\n\r\n");
  // The head keeps the CR LF of its last line: in "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the search
  // stops at 21, the head is the first 23 bytes and the body starts at 25. Without an empty line
  // everything is head.
  reply.head = reply.raw.substr(0, end == std::string::npos ? reply.raw.size() : end + 2);
  reply.body = end == std::string::npos ? std::string() : reply.raw.substr(end + 4);
  reply.statusLine = reply.head.substr(0, reply.head.find("\r\n"));
  // "HTTP/1.1 " takes 9 characters, so the three status digits end at 12; a shorter line leaves
  // status at 0.
  if (reply.statusLine.size() >= 12 && reply.statusLine.compare(0, 5, "HTTP/") == 0) {
    reply.status = std::atoi(reply.statusLine.c_str() + 9);
  }
}

}  // namespace

std::optional<std::string> WebReply::Header(std::string_view name) const {
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);  // the status line
  while (std::getline(lines, line)) {
    // getline splits at the LF only, so the CR is still at the end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !EqualsNoCase(line.substr(0, colon), name)) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return std::nullopt;
}

// Does no TLS handshake. The caller owns the returned descriptor and has to close it; -1 means
// that no connection was made.
int HoldConnection(int port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    // The local port stays 0, so the system picks a free one and only the address is fixed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

WebReply WebExchangePieces(int port, const std::vector<std::string>& pieces,
                           std::chrono::milliseconds pause, const std::string& source,
                           bool closeEarly, std::chrono::milliseconds timeout) {
  WebReply reply;
  const int fd = HoldConnection(port, source);
  if (fd < 0) return reply;
  std::unique_ptr<SSL_CTX, SslDeleter> context(SSL_CTX_new(TLS_client_method()));
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
  // SSL_set_fd does not hand over the socket: SSL_free leaves it open, so each path from here
  // closes fd itself.
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) != 1) {
    ::close(fd);
    return reply;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (!pieces[i].empty() &&
        SSL_write(ssl.get(), pieces[i].data(), static_cast<int>(pieces[i].size())) <= 0)
      break;
  }
  // One deadline for the whole answer, counted from the end of sending; the pauses do not use it
  // up.
  const Clock::time_point deadline = Clock::now() + timeout;
  char buffer[65536];
  while (!closeEarly) {
    // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling
    // without this check could wait out the deadline with data at hand.
    if (SSL_pending(ssl.get()) == 0 && !WaitReadable(fd, deadline)) break;
    const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    reply.raw.append(buffer, static_cast<size_t>(got));
  }
  // The error queue belongs to the thread, so a leftover entry could mislead a later OpenSSL call.
  ERR_clear_error();
  ::close(fd);
  ParseReply(reply);
  return reply;
}

WebReply WebExchange(int port, std::string_view request, const std::string& source,
                     std::chrono::milliseconds timeout) {
  return WebExchangePieces(port, {std::string(request)}, std::chrono::milliseconds(0), source,
                           false, timeout);
}

// The result includes its CR LF. User "a" with password "b" is sent as the Base64 of "a:b",
// "YTpi".
std::string BasicAuthLine(std::string_view user, std::string_view password) {
  return "Authorization: Basic " +
         CBase64Coding::Encode(std::string(user) + ":" + std::string(password)) + "\r\n";
}

// ---- WebSite -------------------------------------------------------------------------------

WebSite::WebSite(std::string_view config) : site_(config) {
  home_ = site_.Root() / "alice";
  std::filesystem::create_directories(home_);
  aliceId_ =
      site_.AddUser(kUser, kPassword, home_.string() + "/", true, {home_.string() + "/,RWAD-LCRI"});
  Domain().httpsOn = 1;
  Domain().ftpOff = 1;
}

void WebSite::Start() {
  site_.Start();
  // ASSERT_NE leaves only this method; the calling test runs on.
  ASSERT_NE(Port(), 0);
}

std::string WebSite::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(Port()) + std::string(path);
}

WebReply WebSite::Request(std::string_view requestLine, std::string_view extraLines,
                          std::string_view body) {
  // Each of the extra lines must bring its own CR LF, because the empty line that ends the head is
  // added straight after them.
  std::string request =
      std::string(requestLine) + "\r\n" + BasicAuthLine(kUser, kPassword) + std::string(extraLines);
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + std::string(body);
  return WebExchange(Port(), request);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace kest::test::ftp

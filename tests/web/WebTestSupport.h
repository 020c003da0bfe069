#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FtpTestSupport.h"

namespace kest::test::ftp {

// One response as it came off the wire.
struct WebReply {
  std::string raw;  // every byte received until the server closed
  int status = 0;
  std::string statusLine;
  std::string head;  // status line and header lines, each with its CR LF
  std::string body;  // what followed the empty line

  // The value of the first header line of that name (any case); nullopt without one.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
  [[nodiscard]] bool HasHeader(std::string_view name) const { return Header(name).has_value(); }
};

// Sends `request` as it stands over TLS to 127.0.0.1:port and reads the answer until the server
// closes the connection.
// `source` (e.g. "127.0.0.2") is the client's own address when given.
WebReply WebExchange(int port, std::string_view request, const std::string& source = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same with the request cut into pieces, sent one after another with `pause` between;
// `closeEarly` closes the connection after the last piece instead of waiting for the answer.
WebReply WebExchangePieces(int port, const std::vector<std::string>& pieces,
                           std::chrono::milliseconds pause, const std::string& source = {},
                           bool closeEarly = false,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
// A plain connection from `source` that stays open (it holds a connection of that address).
int HoldConnection(int port, const std::string& source);

// "Authorization: Basic ..." of a user name and password.
std::string BasicAuthLine(std::string_view user, std::string_view password);

// A domain with its web interface on (and FTP off), started on 127.0.0.1 with a port the system
// chooses; "alice" is locked in her home folder "alice" below the root with every right there.
class WebSite {
public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Secret1";

  // `config` as FtpSite takes it.
  explicit WebSite(std::string_view config = {});
  FtpSite& Site() { return site_; }
  CSDomain& Domain() { return site_.Domain(); }
  void Start();
  [[nodiscard]] int Port() const { return site_.WebPort(); }
  [[nodiscard]] const std::filesystem::path& Home() const { return home_; }
  [[nodiscard]] int AliceId() const { return aliceId_; }
  [[nodiscard]] std::string Url(std::string_view path = "/") const;

  // A request from alice: the request line, her credentials, the extra lines and the body.
  WebReply Request(std::string_view requestLine, std::string_view extraLines = {},
                   std::string_view body = {});

private:
  FtpSite site_;
  std::filesystem::path home_;
  int aliceId_ = 0;
};

// Writes a file with the given bytes.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);

}  // namespace kest::test::ftp

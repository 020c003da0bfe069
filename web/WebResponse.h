#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Server names of the responses: the login refusals name the HTTPS server, every other response
// the HTTP server.
inline constexpr std::string_view kWebServerName = "Kest FTP HTTP Server";
inline constexpr std::string_view kWebLoginServerName = "Kest FTP HTTPS Server";

// The head of one response: the status line, Date, Server, the response's own header lines,
// "Connection: close" (one request per connection) and the length of the body.
class WebResponseHead {
public:
  WebResponseHead(int status, std::string_view reason, std::string_view server = kWebServerName);

  WebResponseHead& Add(std::string_view name, std::string_view value);
  // The head's text, ended by the empty line; a length of nullopt sends no Content-length.
  [[nodiscard]] std::string Text(std::optional<int64_t> contentLength) const;

private:
  int status_;
  std::string reason_;
  std::string server_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// A failed request: its status and the text its page shows.
struct WebFailure {
  int status = 401;
  std::string reason = "Unauthorized";
  std::string text;            // empty: "HTTP/1.1 401 Unauthorized\r\n"
  bool askCredentials = true;  // a login refusal that asks for credentials again
  bool wrongCode = false;      // a wrong one-time code
};

// A failure whose page text is the status line `text` ("HTTP/1.1 403 Forbidden\r\n").
[[nodiscard]] WebFailure FailureOfStatusText(std::string_view text);

// The page of a failure: "<BODY>", "<HTML>", its text, "</BODY>", "</HTML>".
[[nodiscard]] std::string FailurePage(const WebFailure& failure);

// The whole response of a failure, head and page. A login refusal (`login`) names the HTTPS
// server and, when it asks for credentials, carries the Basic challenge.
[[nodiscard]] std::string FailureResponse(const WebFailure& failure, bool login);

// A response of a status alone, with an empty body.
[[nodiscard]] std::string EmptyResponse(int status, std::string_view reason);

// A response with a short text page, for requests that are refused before any login.
[[nodiscard]] std::string TextResponse(int status, std::string_view reason, std::string_view text);

// The reason phrase this server sends with a status it answers on its own.
[[nodiscard]] std::string_view ReasonOf(int status);

}  // namespace web

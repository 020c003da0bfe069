/*
 * Builds complete HTTP answers as strings. Functions that send a page make it first and then the
 * head with its byte count; WebResponseHead::Text joins the status line, the fixed lines and the
 * added lines in that order. A refusal given as a status line is taken apart by
 * FailureOfStatusText, and the WebFailure it yields can feed both page and head.
 */
#include "web/WebResponse.h"

#include <cinttypes>
#include <cstdio>

#include "web/HttpText.h"

namespace web {

namespace {

constexpr std::string_view kUnauthorizedText = "HTTP/1.1 401 Unauthorized\r\n";

struct StatusRow {
  int status;
  std::string_view reason;
};

constexpr StatusRow kReasons[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Requested file not found"},
    {408, "Request Timeout"},
    {411, "Length Required"},
    {414, "URI Too Long"},
    {416, "Range Not Satisfiable"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {507, "Insufficient Storage"},
};

}  // namespace

WebResponseHead::WebResponseHead(int status, std::string_view reason, std::string_view server)
    : status_(status), reason_(reason), server_(server) {}

// Both are written out as given, so neither may contain a line end. Lines keep the order they were
// added in.
WebResponseHead& WebResponseHead::Add(std::string_view name, std::string_view value) {
  lines_.emplace_back(std::string(name), std::string(value));
  return *this;
}

// Without a length no such line is written, and the end of the connection marks the end of the
// body, which fits the fixed "Connection: close". Zero is a length and is written.
std::string WebResponseHead::Text(std::optional<int64_t> contentLength) const {
  char status[32];
  std::snprintf(status, sizeof status, "HTTP/1.1 %d ", status_);
  std::string text = status + reason_ + "\r\n";
  text += "Date:" + FormatHttpDateNow() + "\r\n";
  text += "Server: " + server_ + "\r\n";
  text += "Connection: close\r\n";
  for (const auto& [name, value] : lines_) text += name + ": " + value + "\r\n";
  if (contentLength) {
    char length[48];
    std::snprintf(length, sizeof length, "Content-length: %" PRId64 "\r\n", *contentLength);
    text += length;
  }
  return text + "\r\n";
}

WebFailure FailureOfStatusText(std::string_view text) {
  WebFailure failure;
  failure.text = std::string(text);
  failure.askCredentials = false;
  // "HTTP/1.x NNN reason"
  std::string_view rest = text.substr(std::min<size_t>(text.find(' '), text.size()));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // "HTTP/1.1 403 Forbidden" gives 4*100 + 0*10 + 3 = 403 and the reason "Forbidden". A text
  // without a blank, or with fewer than 3 characters after it, keeps the default status and
  // reason.
  if (rest.size() < 3) return failure;
  failure.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  rest.remove_prefix(3);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  failure.reason = std::string(rest);
  return failure;
}

std::string FailurePage(const WebFailure& failure) {
  const std::string_view text =
      failure.text.empty() ? kUnauthorizedText : std::string_view(failure.text);
  return "<BODY>\r\n<HTML>\r\n" + std::string(text) + "</BODY>\r\n</HTML>\r\n";
}

std::string FailureResponse(const WebFailure& failure, bool login) {
  const std::string page = FailurePage(failure);
  // A wrong code changes the reason in the status line; the page still shows the failure's own
  // text.
  const std::string_view reason =
      failure.wrongCode ? "Unauthorized (OTP incorrect)" : std::string_view(failure.reason);
  WebResponseHead head(failure.status, reason, login ? kWebLoginServerName : kWebServerName);
  if (login && failure.askCredentials)
    head.Add("WWW-Authenticate", "Basic realm=\"Restricted Area\"");
  head.Add("Content-Type", "text/html");
  return head.Text(static_cast<int64_t>(page.size())) + page;
}

std::string EmptyResponse(int status, std::string_view reason) {
  return WebResponseHead(status, reason).Text(0);
}

std::string TextResponse(int status, std::string_view reason, std::string_view text) {
  // The text is escaped before the size is taken, so the length in the head matches the bytes
  // sent.
  const std::string page = "<HTML>\r\n<BODY>\r\n" + HtmlEscape(text) + "\r\n</BODY>\r\n</HTML>\r\n";
  WebResponseHead head(status, reason);
  head.Add("Content-Type", "text/html");
  return head.Text(static_cast<int64_t>(page.size())) + page;
}

std::string_view ReasonOf(int status) {
  for (const StatusRow& row : kReasons) {
    if (row.status == status) return row.reason;
  }
  // A status outside the table, such as 405, still gets a reason.
  return "Error";
}

}  // namespace web

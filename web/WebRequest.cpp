/*
 * Reads the head of an HTTP request into a WebRequest and checks it on the way. ReadWebRequest
 * sets one deadline; ReadHead then fetches line after line through ReadHttpLine, handing the
 * request line to ParseRequestLine and the later ones to ApplyHeaderLine until an empty line ends
 * the head. A nonzero status stops the reading and goes up unchanged, so a refused request may be
 * partly filled in.
 */
#include "web/WebRequest.h"

#include <chrono>
#include <vector>

#include "net/CUT_WSThread.h"
#include "text/ProtocolText.h"
#include "web/HttpText.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

struct MethodRow {
  std::string_view word;
  WebMethod method;
};

// The first word the method word contains names the method.
constexpr MethodRow kMethods[] = {
    {"GET", WebMethod::kGet}, {"HEAD", WebMethod::kHead},   {"POST", WebMethod::kPost},
    {"PUT", WebMethod::kPut}, {"PLACE", WebMethod::kPlace}, {"DELETE", WebMethod::kDelete},
};

// Rounded up, so a remaining 200 ms still count as 1 second. At or past the deadline the result is
// 0 or less, which ReadHttpLine takes as no time left.
int SecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
  return static_cast<int>(left.count());
}

// A header name is a token (RFC 9110): no blanks, separators or control characters.
bool IsTokenChar(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The pieces of a request line split at blanks.
std::vector<std::string_view> SplitAtBlanks(std::string_view line) {
  // The pieces point into `line`, which must outlive them. Runs of blanks yield no empty pieces,
  // and a tab does not split.
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) pieces.push_back(line.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// The target in origin form: an absolute-form target loses its scheme and authority.
std::optional<std::string_view> OriginForm(std::string_view target) {
  // An absolute target with no slash after its authority stands for "/". A form such as "*", with
  // neither scheme nor leading slash, gives nullopt, which the caller turns into 400.
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (target.size() < scheme.size() || !EqualsNoCase(target.substr(0, scheme.size()), scheme))
      continue;
    target.remove_prefix(scheme.size());
    const size_t slash = target.find('/');
    if (slash == std::string_view::npos) return std::string_view("/");
    return target.substr(slash);
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  return target;
}

int ApplyContentLength(std::string_view value, WebRequest& request) {
  const std::optional<int64_t> length = ParseDecimalCount(value);
  if (!length) return 400;
  // A repeated length is accepted when it agrees; two different ones would leave the end of the
  // body unclear.
  if (request.contentLength && *request.contentLength != *length) return 400;
  request.contentLength = length;
  return 0;
}

int ApplyTransferEncoding(std::string_view value, WebRequest& request) {
  // The whole value is compared, so a list such as "gzip, chunked" gets 501 as well.
  if (!EqualsNoCase(value, "chunked")) return 501;
  request.chunked = true;
  return 0;
}

void ApplyAuthorization(std::string_view value, WebRequest& request) {
  constexpr std::string_view kScheme = "Basic";
  // A value of another scheme, or one that is too long, leaves the credentials as they were and
  // raises no error. The size test also makes the index below valid: "Basic" alone has 5
  // characters and stops here.
  if (value.size() <= kScheme.size() || !EqualsNoCase(value.substr(0, kScheme.size()), kScheme))
    return;
  if (value[kScheme.size()] != ' ') return;
  value.remove_prefix(kScheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.size() > WebRequest::kMaxCredentials) return;
  request.credentials = std::string(value);
}

int ReadHead(CUT_WSThread& connection, WebRequest& request, Clock::time_point deadline) {
  std::string line;
  int got = ReadHttpLine(connection, line, WebRequest::kMaxLine, SecondsLeft(deadline));
  // One empty line before the request line is tolerated (RFC 9112).
  if (got == 1 && line.empty())
    got = ReadHttpLine(connection, line, WebRequest::kMaxLine, SecondsLeft(deadline));
  // When no line came although time remains, there is nobody to answer. Once a request line has
  // been read, a missing line gives 408 in both cases.
  if (got == 0) return Clock::now() >= deadline ? 408 : WebRequestStatus::kNoAnswer;
  if (got < 0) return 414;
  request.line = line;
  if (HasForbiddenLineChars(line)) return 400;
  if (const int status = ParseRequestLine(line, request); status != 0) return status;
  for (;;) {
    got = ReadHttpLine(connection, line, WebRequest::kMaxLine, SecondsLeft(deadline));
    if (got == 0) return 408;
    if (got < 0) return 431;
    if (line.empty()) return WebRequestStatus::kOk;
    if (++request.headerCount > WebRequest::kMaxHeaders) return 431;
    if (HasForbiddenLineChars(line)) return 400;
    if (const int status = ApplyHeaderLine(line, request); status != 0) return status;
  }
}

}  // namespace

int ParseRequestLine(std::string_view line, WebRequest& request) {
  request.line = std::string(line);
  const std::vector<std::string_view> pieces = SplitAtBlanks(line);
  if (pieces.empty()) return 400;
  const std::string word = UpperAscii(pieces[0]);
  request.method = WebMethod::kNone;
  for (const MethodRow& row : kMethods) {
    if (word.find(row.word) == std::string::npos) continue;
    request.method = row.method;
    break;
  }
  // The method is judged before the number of pieces: a lone "FOO" gives 501, a lone "GET" 400.
  if (request.method == WebMethod::kNone) return 501;
  if (pieces.size() < 2 || pieces.size() > 3) return 400;
  if (pieces.size() == 3 && pieces[2].substr(0, 5) != "HTTP/") return 400;
  const std::optional<std::string_view> target = OriginForm(pieces[1]);
  if (!target || target->find('#') != std::string_view::npos) return 400;
  // The first "?" divides: "/a?b?c" gives the path "/a" and the query "b?c".
  const size_t question = target->find('?');
  request.path = std::string(target->substr(0, question));
  request.query = question == std::string_view::npos ? std::string()
                                                     : std::string(target->substr(question + 1));
  return 0;
}

int ApplyHeaderLine(std::string_view line, WebRequest& request) {
  // A leading blank would make the line a continuation of the header before it; such folded lines
  // are refused.
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return 400;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return 400;
  for (const char c : line.substr(0, colon)) {
    if (!IsTokenChar(c)) return 400;
  }
  if (const auto value = HeaderValue(line, "Authorization")) {
    ApplyAuthorization(*value, request);
  } else if (const auto agent = HeaderValue(line, "User-Agent")) {
    if (agent->find("curl/") != std::string_view::npos ||
        agent->find("CuteFTP") != std::string_view::npos) {
      request.plainListing = true;
    }
  } else if (const auto type = HeaderValue(line, "Content-Type")) {
    request.contentType = std::string(*type);
  } else if (const auto length = HeaderValue(line, "Content-Length")) {
    return ApplyContentLength(*length, request);
  } else if (const auto coding = HeaderValue(line, "Transfer-Encoding")) {
    return ApplyTransferEncoding(*coding, request);
  } else if (const auto expect = HeaderValue(line, "Expect")) {
    request.expectContinue = EqualsNoCase(*expect, "100-continue");
  } else if (const auto range = HeaderValue(line, "Range")) {
    request.range = std::string(*range);
  }
  return 0;
}

int ReadHttpLine(CUT_WSThread& connection, std::string& line, size_t maxBytes, int seconds) {
  line.clear();
  // One byte more than the limit, so ReadLine is offered at least 2 bytes whenever the loop runs.
  std::vector<char> buffer(maxBytes + 1);
  size_t have = 0;
  // Set once for the line, so pieces that trickle in do not extend the time.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (have < maxBytes) {
    const int left = SecondsLeft(deadline);
    if (left <= 0) return 0;
    const int got =
        connection.ReadLine(buffer.data() + have, static_cast<int>(buffer.size() - have), left);
    if (got <= 0) return 0;
    have += static_cast<size_t>(got);
    if (buffer[have - 1] != '\n') continue;
    line.assign(buffer.data(), have - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return 1;
  }
  return -1;
}

int ReadWebRequest(CUT_WSThread& connection, WebRequest& request,
                   std::chrono::milliseconds headTime) {
  const Clock::time_point deadline = Clock::now() + headTime;
  // The connection gets the exact time point too, since the seconds passed to each read are
  // rounded up. It must be cleared after the head, or later reads of the body would still be under
  // the head's deadline.
  connection.SetReceiveDeadline(deadline);
  const int status = ReadHead(connection, request, deadline);
  connection.SetReceiveDeadline(std::nullopt);
  return status;
}

}  // namespace web

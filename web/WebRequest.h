#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CUT_WSThread;

namespace web {

enum class WebMethod { kNone, kGet, kHead, kPost, kPut, kPlace, kDelete };

// One request of the web interface: the request line and the header lines it acts on.
struct WebRequest {
  // Limits that protect the server: bytes of one line, header lines, the time for the whole
  // head (the default of the server's setting).
  static constexpr size_t kMaxLine = 8192;
  static constexpr int kMaxHeaders = 100;
  static constexpr std::chrono::seconds kHeadTime{30};
  static constexpr size_t kMaxCredentials = 1024;

  std::string line;  // the request line
  WebMethod method = WebMethod::kNone;
  std::string path;           // the path of the target as sent (still percent-encoded)
  std::string query;          // what follows the "?" of the target
  std::string credentials;    // the base64 text of a Basic "Authorization" line
  bool plainListing = false;  // the client is curl or CuteFTP: folder pages in "<pre>" form
  std::string contentType;
  std::optional<int64_t> contentLength;
  bool chunked = false;         // "Transfer-Encoding: chunked"
  bool expectContinue = false;  // "Expect: 100-continue"
  std::optional<std::string> range;
  int headerCount = 0;
};

// What reading a request gives: the request, an HTTP status to refuse it with, or nothing to
// answer (the client closed or never sent a line).
struct WebRequestStatus {
  static constexpr int kOk = 0;
  static constexpr int kNoAnswer = -1;
};

// Parses a request line (line end removed): 0, or the status to answer (400 malformed, 501 a
// method that is none of GET, HEAD, POST, PUT, PLACE and DELETE).
[[nodiscard]] int ParseRequestLine(std::string_view line, WebRequest& request);

// Applies one header line (line end removed) to the request: 0, or the status to answer (400 a
// malformed line or value, 501 a transfer coding other than chunked).
[[nodiscard]] int ApplyHeaderLine(std::string_view line, WebRequest& request);

// Reads the request line and the header lines from the connection within the limits above, the
// whole head within `headTime` however slowly its bytes come: 0, a status to answer (408 when
// the time ran out), or WebRequestStatus::kNoAnswer.
[[nodiscard]] int ReadWebRequest(CUT_WSThread& connection, WebRequest& request,
                                 std::chrono::milliseconds headTime);

// Reads one line of at most `maxBytes` (line end included) within `seconds`; the line end is
// removed. 1 a line, 0 none came (closed or timed out), -1 too long.
[[nodiscard]] int ReadHttpLine(CUT_WSThread& connection, std::string& line, size_t maxBytes,
                               int seconds);

}  // namespace web

// The head of a web request as the connection reads it (request line and header lines), then
// what the session takes from it: the percent-decoded path, the Basic credentials, the Range
// and the multipart boundary.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzConnection.h"
#include "net/CBase64Coding.h"
#include "text/ProtocolText.h"
#include "web/HttpText.h"
#include "web/MultipartFileReader.h"
#include "web/WebRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzConnection connection(data, size);
  web::WebRequest request;
  if (web::ReadWebRequest(connection, request, std::chrono::seconds(30)) != 0) return 0;
  std::string path;
  if (web::DecodeRequestPath(request.path, path)) (void)web::EncodeUrlPath(path);
  std::string decoded;
  if (!request.credentials.empty() && CBase64Coding::Decode(request.credentials, decoded)) {
    const size_t colon = decoded.find(':');
    (void)AnsiToText(decoded.substr(0, colon));
    if (colon != std::string::npos) (void)AnsiToText(decoded.substr(colon + 1));
  }
  if (request.range) {
    for (const int64_t fileSize : {int64_t{0}, int64_t{1000}, INT64_MAX}) {
      int64_t start = 0;
      int64_t length = 0;
      (void)web::ParseByteRange(*request.range, fileSize, start, length);
    }
  }
  (void)web::MultipartBoundary(request.contentType);
  return 0;
}

// A request body as the web session reads it: chunked (RFC 9112) or of a Content-Length. The
// first input byte chooses the framing, the size of each read and the length; the rest is the
// body on the wire.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzConnection.h"
#include "web/WebBodyReader.h"
#include "web/WebRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  web::WebRequest request;
  request.chunked = (choice & 1) != 0;
  if (!request.chunked) request.contentLength = (choice >> 1) * 37;
  fuzz::FuzzConnection connection(data + 1, size - 1);
  web::WebBodyReader body(connection, request, std::chrono::seconds(1), {});
  std::vector<char> buffer(1 + (choice >> 4) * 97);
  if ((choice & 2) != 0) {
    body.Discard(1, 1 << 20);
    return 0;
  }
  while (body.Read(buffer.data(), buffer.size()) > 0) {
  }
  (void)body.Complete();
  return 0;
}

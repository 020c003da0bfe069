#pragma once

#include <cstddef>
#include <cstdint>

class CUT_WSThread;

namespace web {

struct WebRequest;

// The body of a request as it follows the head: exactly its Content-Length bytes, or the data
// of its chunks (RFC 9112 chunked coding, trailer lines dropped). Nothing past the body is read.
class WebBodyReader {
public:
  // Longest chunk-size or trailer line.
  static constexpr size_t kMaxChunkLine = 1024;

  // `timeoutSeconds` bounds each wait for more bytes.
  WebBodyReader(CUT_WSThread& connection, const WebRequest& request, int timeoutSeconds);

  // Bytes placed (at most `size`), 0 at the end of the body, -1 when the body broke off: the
  // client went away or stalled, or the chunk framing is wrong.
  [[nodiscard]] int Read(char* buffer, size_t size);
  // The whole body arrived.
  [[nodiscard]] bool Complete() const { return complete_; }
  // Reads and drops what is left of the body, within `seconds` and at most `limit` bytes.
  void Discard(int seconds, int64_t limit);

private:
  [[nodiscard]] int ReadRaw(char* buffer, size_t size);
  // Starts the next chunk: false on a framing error or when the client went away.
  [[nodiscard]] bool NextChunk();
  [[nodiscard]] bool SkipTrailers();

  CUT_WSThread& connection_;
  const bool chunked_;
  int timeoutSeconds_;
  int64_t left_ = 0;  // bytes of the body (or of the current chunk) still to come
  bool complete_ = false;
  bool broken_ = false;
  bool inChunk_ = false;
};

}  // namespace web

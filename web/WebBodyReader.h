#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/BodyPace.h"

class CUT_WSThread;

namespace web {

struct WebRequest;

// The body of a request as it follows the head: exactly its Content-Length bytes, or the data
// of its chunks (RFC 9112 chunked coding, trailer lines dropped). Nothing past the body is read.
// A body that falls below its pace, or keeps a wait for more bytes over `longestWait`, breaks
// off as too slow, so a trickling client cannot hold its connection.
class WebBodyReader {
public:
  // Longest chunk-size or trailer line.
  static constexpr size_t kMaxChunkLine = 1024;

  WebBodyReader(CUT_WSThread& connection, const WebRequest& request,
                std::chrono::milliseconds longestWait, const BodyPace& pace);

  // Bytes placed (at most `size`), 0 at the end of the body, -1 when the body broke off: the
  // client went away or came too slowly, or the chunk framing is wrong.
  [[nodiscard]] int Read(char* buffer, size_t size);
  // The whole body arrived.
  [[nodiscard]] bool Complete() const { return complete_; }
  // The body broke off because it came too slowly.
  [[nodiscard]] bool TooSlow() const { return tooSlow_; }
  // Bytes of the body on the wire so far (chunk lines included), and the time since it began.
  [[nodiscard]] int64_t Received() const { return received_; }
  [[nodiscard]] std::chrono::steady_clock::duration Elapsed() const;
  // Reads and drops what is left of the body, within `seconds` and at most `limit` bytes.
  void Discard(int seconds, int64_t limit);

private:
  using Clock = std::chrono::steady_clock;

  // The time the next wait for bytes must end by: where the pace would be missed, or the
  // longest wait from now, whichever comes first.
  [[nodiscard]] Clock::time_point WaitDeadline() const;
  [[nodiscard]] int ReadRaw(char* buffer, size_t size);
  // One chunk-size or trailer line within the wait deadline: 1 a line, else 0 or -1.
  [[nodiscard]] int ReadLine(std::string& line);
  // Starts the next chunk: false on a framing error or when the client went away.
  [[nodiscard]] bool NextChunk();
  [[nodiscard]] bool SkipTrailers();
  // Bytes of the body that arrived just now.
  void Count(int64_t bytes);

  CUT_WSThread& connection_;
  const bool chunked_;
  std::chrono::milliseconds longestWait_;
  const Clock::time_point start_ = Clock::now();
  BodyPaceMeter pace_;
  int64_t received_ = 0;
  int64_t left_ = 0;  // bytes of the body (or of the current chunk) still to come
  bool complete_ = false;
  bool broken_ = false;
  bool tooSlow_ = false;
  bool inChunk_ = false;
};

}  // namespace web

/*
 * Delivers a request body from the connection, either a counted number of bytes or a series of
 * chunks, with a time limit on each wait. Read hands out at most left_ bytes at a time; for a
 * chunked body NextChunk refills left_ from the next size line, and the zero chunk ends it.
 * ReadRaw and ReadLine take the bytes off the connection, both under WaitDeadline, and report them
 * to the pace through Count. A failure sets broken_, after which each further Read returns -1.
 */
#include "web/WebBodyReader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "net/CUT_WSThread.h"
#include "web/HttpText.h"
#include "web/WebRequest.h"

namespace web {

namespace {

// Hexadecimal digits of the largest chunk size taken.
constexpr size_t kMaxChunkDigits = 15;
constexpr int kMaxTrailerLines = 100;
constexpr size_t kDiscardBlock = 16384;
constexpr std::chrono::milliseconds kShortestWait{1000};

// The size of a chunk-size line ("1a2b" and optional extensions after ";"); -1 when malformed.
int64_t ChunkSize(std::string_view line) {
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Fifteen digits are 60 bits, so the sum below cannot overflow int64_t. "1a2b" gives 6699.
  if (line.empty() || line.size() > kMaxChunkDigits) return -1;
  int64_t size = 0;
  for (const char c : line) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return -1;
    size = size * 16 + digit;
  }
  return size;
}

}  // namespace

// pace_ is built from start_, which must therefore stay declared before it. A request with neither
// chunks nor a length has an empty body and is complete at once.
WebBodyReader::WebBodyReader(CUT_WSThread& connection, const WebRequest& request,
                             std::chrono::milliseconds longestWait, const BodyPace& pace)
    : connection_(connection),
      chunked_(request.chunked),
      longestWait_(std::max(longestWait, kShortestWait)),
      pace_(pace, start_) {
  if (chunked_) return;
  left_ = request.contentLength.value_or(0);
  complete_ = left_ == 0;
}

int WebBodyReader::Read(char* buffer, size_t size) {
  if (broken_) return -1;
  if (complete_ || size == 0) return 0;
  if (chunked_ && left_ == 0) {
    if (!NextChunk()) {
      broken_ = true;
      return -1;
    }
    if (complete_) return 0;
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), left_));
  const int got = ReadRaw(buffer, want);
  // Even a plain end of the connection is an error here, as left_ bytes were still due.
  if (got <= 0) {
    broken_ = true;
    return -1;
  }
  left_ -= got;
  // A chunked body is not complete when left_ reaches 0: another chunk or the final zero chunk
  // must follow.
  if (!chunked_ && left_ == 0) complete_ = true;
  return got;
}

std::chrono::steady_clock::duration WebBodyReader::Elapsed() const {
  return Clock::now() - start_;
}

WebBodyReader::Clock::time_point WebBodyReader::WaitDeadline() const {
  const Clock::time_point now = Clock::now();
  return std::min(pace_.PaceEnd(now), now + longestWait_);
}

void WebBodyReader::Count(int64_t bytes) {
  received_ += bytes;
  pace_.Count(bytes, Clock::now());
}

int WebBodyReader::ReadRaw(char* buffer, size_t size) {
  const int piece = static_cast<int>(std::min<size_t>(size, INT_MAX));
  const Clock::time_point deadline = WaitDeadline();
  connection_.SetReceiveDeadline(deadline);
  const int got = connection_.ReceiveBytes(buffer, piece, 0);
  // The deadline belongs to this one wait and is taken off so that it does not cut short later
  // receives on the connection.
  connection_.SetReceiveDeadline(std::nullopt);
  if (got > 0) Count(got);
  if (got <= 0 && Clock::now() >= deadline) tooSlow_ = true;
  return got;
}

int WebBodyReader::ReadLine(std::string& line) {
  const Clock::time_point deadline = WaitDeadline();
  // ReadHttpLine takes whole seconds, so the time is rounded up and is at least 1; the exact limit
  // is the deadline set below.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
  connection_.SetReceiveDeadline(deadline);
  const int got = ReadHttpLine(connection_, line, kMaxChunkLine,
                               static_cast<int>(std::max<int64_t>(seconds.count(), 1)));
  connection_.SetReceiveDeadline(std::nullopt);
  // The line comes without its CR LF, so 2 bytes are added to count what was on the wire.
  if (got == 1) Count(static_cast<int64_t>(line.size()) + 2);
  if (got == 0 && Clock::now() >= deadline) tooSlow_ = true;
  return got;
}

bool WebBodyReader::NextChunk() {
  std::string line;
  // Chunk data ends with a CR LF of its own, which can be read only once that data has been used
  // up.
  if (inChunk_) {
    // The CR LF that ends the data of the chunk before.
    if (ReadLine(line) != 1 || !line.empty()) return false;
    inChunk_ = false;
  }
  if (ReadLine(line) != 1) return false;
  const int64_t size = ChunkSize(line);
  if (size < 0) return false;
  if (size == 0) {
    // The body counts as complete only after the empty line behind the trailers, so nothing of it
    // is left on the connection.
    complete_ = SkipTrailers();
    return complete_;
  }
  left_ = size;
  inChunk_ = true;
  return true;
}

bool WebBodyReader::SkipTrailers() {
  std::string line;
  for (int i = 0; i < kMaxTrailerLines; ++i) {
    if (ReadLine(line) != 1) return false;
    if (line.empty()) return true;
  }
  return false;
}

void WebBodyReader::Discard(int seconds, int64_t limit) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  // Shortens the wait for the rest of this reader's life, never lengthens it. The constructor
  // keeps longestWait_ at one second or more, so the bounds of the clamp are in order.
  longestWait_ = std::clamp<std::chrono::milliseconds>(std::chrono::seconds(seconds), kShortestWait,
                                                       longestWait_);
  char scratch[kDiscardBlock];
  int64_t dropped = 0;
  while (dropped < limit && Clock::now() < deadline) {
    const int got = Read(scratch, sizeof scratch);
    if (got <= 0) return;
    dropped += got;
  }
}

}  // namespace web

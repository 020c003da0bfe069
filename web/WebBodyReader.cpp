#include "web/WebBodyReader.h"

#include <algorithm>
#include <chrono>
#include <climits>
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

// The size of a chunk-size line ("1a2b" and optional extensions after ";"); -1 when malformed.
int64_t ChunkSize(std::string_view line) {
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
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

WebBodyReader::WebBodyReader(CUT_WSThread& connection, const WebRequest& request,
                             int timeoutSeconds)
    : connection_(connection),
      chunked_(request.chunked),
      timeoutSeconds_(std::max(timeoutSeconds, 1)) {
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
  if (got <= 0) {
    broken_ = true;
    return -1;
  }
  left_ -= got;
  if (!chunked_ && left_ == 0) complete_ = true;
  return got;
}

int WebBodyReader::ReadRaw(char* buffer, size_t size) {
  const int piece = static_cast<int>(std::min<size_t>(size, INT_MAX));
  return connection_.ReceiveBytes(buffer, piece, timeoutSeconds_);
}

bool WebBodyReader::NextChunk() {
  std::string line;
  if (inChunk_) {
    // The CR LF that ends the data of the chunk before.
    if (ReadHttpLine(connection_, line, kMaxChunkLine, timeoutSeconds_) != 1 || !line.empty())
      return false;
    inChunk_ = false;
  }
  if (ReadHttpLine(connection_, line, kMaxChunkLine, timeoutSeconds_) != 1) return false;
  const int64_t size = ChunkSize(line);
  if (size < 0) return false;
  if (size == 0) {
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
    if (ReadHttpLine(connection_, line, kMaxChunkLine, timeoutSeconds_) != 1) return false;
    if (line.empty()) return true;
  }
  return false;
}

void WebBodyReader::Discard(int seconds, int64_t limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  timeoutSeconds_ = std::clamp(seconds, 1, timeoutSeconds_);
  char scratch[kDiscardBlock];
  int64_t dropped = 0;
  while (dropped < limit && Clock::now() < deadline) {
    const int got = Read(scratch, sizeof scratch);
    if (got <= 0) return;
    dropped += got;
  }
}

}  // namespace web

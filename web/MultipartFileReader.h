#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// The parts of a multipart/form-data body (RFC 7578) read as a stream: part headers, then the
// part's data up to the next delimiter line, so a file of any size passes through a small buffer
// and its end is known only when the delimiter arrives.
class MultipartFileReader {
public:
  // Reads body bytes: the count placed, 0 at the end of the body, -1 when it broke off.
  using Source = std::function<int(char*, size_t)>;
  // Takes a piece of a part's data; false stops the copy.
  using Sink = std::function<bool(const char*, size_t)>;

  static constexpr size_t kMaxBoundary = 70;
  static constexpr size_t kMaxPartLine = 8192;
  static constexpr int kMaxPartHeaders = 32;

  MultipartFileReader(Source source, std::string_view boundary);

  // Moves to the next part that names a file, skipping others: 1 found (`fileName` holds the
  // name as the client sent it), 0 the body ended without one, -1 malformed or broken off.
  [[nodiscard]] int NextFilePart(std::string& fileName);
  // Passes the data of the current part to `sink`: 1 the part ended at its delimiter, 0 the sink
  // stopped, -1 the body is malformed or broke off first.
  [[nodiscard]] int CopyPart(const Sink& sink);
  // Skips what is left of the body: 1 it ended with its closing delimiter, -1 it is malformed or
  // broke off first.
  [[nodiscard]] int SkipToEnd();

private:
  [[nodiscard]] bool FillMore();
  [[nodiscard]] int CopyData(const Sink* sink);
  // After a delimiter: 1 another part follows, 0 it was the closing one, -1 malformed.
  [[nodiscard]] int AfterDelimiter();
  // 1 a line in `line`, -1 none (too long, or the body ended).
  [[nodiscard]] int ReadLine(std::string& line);
  [[nodiscard]] int ReadPartHeaders(std::optional<std::string>& fileName);

  Source source_;
  std::string delimiter_;  // CR LF "--" boundary
  std::string buffer_;
  bool inData_ = true;  // the preamble counts as the data of a part
  bool finished_ = false;
};

// The boundary of a multipart/form-data Content-Type value; nullopt when it is another type or
// names no usable boundary.
[[nodiscard]] std::optional<std::string> MultipartBoundary(std::string_view contentType);

// The "filename" parameter of a Content-Disposition value (the text after its last "\" or else
// its last "/"); nullopt when it has none or it is empty.
[[nodiscard]] std::optional<std::string> DispositionFileName(std::string_view disposition);

}  // namespace web

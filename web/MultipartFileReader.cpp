/*
 * Splits a multipart body into parts while it arrives, holding only a window of it in buffer_.
 * FillMore appends at the back of that window, and the other steps take bytes off its front. A
 * caller alternates NextFilePart, which skips to the data of a part with a file name, with
 * CopyPart, which hands that data to a sink. inData_ tells whether the front of the buffer lies in
 * part data or just behind a delimiter, and finished_ is set once the closing delimiter is seen.
 */
#include "web/MultipartFileReader.h"

#include "text/ProtocolText.h"
#include "web/HttpText.h"

namespace web {

namespace {

constexpr size_t kReadBlock = 65536;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of parameter `name` ("name=value" or name="value") of a header value, any case.
std::optional<std::string> ParameterValue(std::string_view value, std::string_view name) {
  // Lower-casing ASCII keeps the length, so a position found in this copy also fits `value`, from
  // which the result is taken in its original case. `name` must be given in lower case.
  const std::string lower = [&] {
    std::string text(value);
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }();
  size_t at = 0;
  for (;;) {
    at = lower.find(name, at);
    if (at == std::string::npos) return std::nullopt;
    const bool startsWord =
        at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    const size_t equals = at + name.size();
    // Both ends must fit: "filename" is not found in "xfilename=a" or in "filename*=a", and the
    // search goes on behind the false match.
    if (startsWord && equals < lower.size() && lower[equals] == '=') break;
    at = equals;
  }
  std::string_view rest = value.substr(at + name.size() + 1);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(Trim(rest.substr(0, rest.find(';'))));
}

}  // namespace

// The buffer starts with a CR LF that the body did not send, so a first delimiter at the very
// start of the body matches the same pattern as the later ones.
MultipartFileReader::MultipartFileReader(Source source, std::string_view boundary)
    : source_(std::move(source)), delimiter_("\r\n--" + std::string(boundary)), buffer_("\r\n") {}

bool MultipartFileReader::FillMore() {
  const size_t had = buffer_.size();
  buffer_.resize(had + kReadBlock);
  const int got = source_(buffer_.data() + had, kReadBlock);
  // Drops the unused room again, also after an end or an error, so that buffer_ holds received
  // bytes only.
  buffer_.resize(had + static_cast<size_t>(got > 0 ? got : 0));
  return got > 0;
}

int MultipartFileReader::CopyData(const Sink* sink) {
  // A delimiter may be split between two reads, so all but its last byte could already be in the
  // buffer. With boundary "abc" it has 7 bytes, and the last 6 bytes are held back until more
  // arrive.
  const size_t keep = delimiter_.size() - 1;
  for (;;) {
    const size_t found = buffer_.find(delimiter_);
    if (found != std::string::npos) {
      if (sink != nullptr && found > 0 && !(*sink)(buffer_.data(), found)) return 0;
      buffer_.erase(0, found + delimiter_.size());
      inData_ = false;
      return 1;
    }
    if (buffer_.size() > keep) {
      const size_t safe = buffer_.size() - keep;
      // When the sink refuses, the piece stays in the buffer and inData_ stays true, so a later
      // NextFilePart can still skip the rest of the part.
      if (sink != nullptr && !(*sink)(buffer_.data(), safe)) return 0;
      buffer_.erase(0, safe);
    }
    if (!FillMore()) return -1;
  }
}

int MultipartFileReader::AfterDelimiter() {
  while (buffer_.size() < 2) {
    if (!FillMore()) return -1;
  }
  if (buffer_.compare(0, 2, "--") == 0) return 0;
  std::string line;
  // Only blanks and tabs may follow the boundary on its line; other text means that the boundary
  // was just the beginning of a longer word.
  if (ReadLine(line) != 1 || !Trim(line).empty()) return -1;
  return 1;
}

int MultipartFileReader::ReadLine(std::string& line) {
  for (;;) {
    const size_t end = buffer_.find("\r\n");
    if (end != std::string::npos && end <= kMaxPartLine) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 2);
      return 1;
    }
    // The size test bounds the memory a line without an end can take.
    if (buffer_.size() > kMaxPartLine || !FillMore()) return -1;
  }
}

int MultipartFileReader::ReadPartHeaders(std::optional<std::string>& fileName) {
  fileName.reset();
  std::string line;
  // Runs one time more than the header limit, to leave room for the empty line that ends the
  // headers.
  for (int count = 0; count <= kMaxPartHeaders; ++count) {
    if (ReadLine(line) != 1) return -1;
    if (line.empty()) return 1;
    if (const auto value = HeaderValue(line, "Content-Disposition"))
      fileName = DispositionFileName(*value);
  }
  return -1;
}

int MultipartFileReader::NextFilePart(std::string& fileName) {
  for (;;) {
    if (finished_) return 0;
    if (inData_ && CopyData(nullptr) != 1) return -1;
    const int next = AfterDelimiter();
    if (next < 0) return -1;
    if (next == 0) {
      finished_ = true;
      return 0;
    }
    std::optional<std::string> name;
    if (ReadPartHeaders(name) != 1) return -1;
    // From here the buffer starts with part data, also for a part without a file name, which the
    // next round then skips.
    inData_ = true;
    if (name) {
      fileName = *name;
      return 1;
    }
  }
}

int MultipartFileReader::CopyPart(const Sink& sink) {
  // Needs a NextFilePart that returned 1: before the first one, inData_ stands for the preamble.
  if (!inData_ || finished_) return -1;
  return CopyData(&sink);
}

int MultipartFileReader::SkipToEnd() {
  std::string ignored;
  for (;;) {
    const int next = NextFilePart(ignored);
    if (next != 1) return next == 0 ? 1 : -1;
  }
}

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  constexpr std::string_view kType = "multipart/form-data";
  const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (!EqualsNoCase(type, kType)) return std::nullopt;
  std::optional<std::string> boundary = ParameterValue(contentType, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > MultipartFileReader::kMaxBoundary)
    return std::nullopt;
  if (HasForbiddenLineChars(*boundary)) return std::nullopt;
  return boundary;
}

std::optional<std::string> DispositionFileName(std::string_view disposition) {
  std::optional<std::string> name = ParameterValue(disposition, "filename");
  if (!name) return std::nullopt;
  const size_t backslash = name->rfind('\\');
  const size_t slash = name->rfind('/');
  // Some clients send a full path: "C:\docs\a.txt" becomes "a.txt".
  if (backslash != std::string::npos) {
    name->erase(0, backslash + 1);
  } else if (slash != std::string::npos) {
    name->erase(0, slash + 1);
  }
  if (name->empty()) return std::nullopt;
  return name;
}

}  // namespace web

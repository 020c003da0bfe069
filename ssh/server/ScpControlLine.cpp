/*
 * Parses and formats the control lines of the scp protocol. ParseScpControlLine finds the line
 * end, picks the record by its first byte and hands file, folder and time lines to ParseEntry or
 * ParseTimes. These read through Fields, which remembers a failure, so they check once at the end
 * instead of after every field. The two builders at the bottom produce lines in the same form.
 */
#include "ssh/server/ScpControlLine.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace ssh {

namespace {

constexpr int64_t kMaxMicroseconds = 999999;

// A reader of one line's fields; a field out of form makes it fail for good.
class Fields {
public:
  explicit Fields(std::string_view text) : text_(text) {}

  // Exactly four octal digits.
  unsigned Mode() {
    unsigned mode = 0;
    for (int i = 0; i < 4; ++i) {
      // Digits build the value in base 8: "0644" gives 6 * 64 + 4 * 8 + 4 = 420.
      if (at_ == text_.size() || text_[at_] < '0' || text_[at_] > '7') return Fail();
      mode = mode * 8 + static_cast<unsigned>(text_[at_++] - '0');
    }
    return mode;
  }
  // One or more decimal digits, not above INT64_MAX.
  int64_t Number() {
    const size_t start = at_;
    int64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const int digit = text_[at_++] - '0';
      // Tested before multiplying, as signed overflow is undefined. At 922337203685477580 a
      // further 7 still fits, giving INT64_MAX, while an 8 fails.
      if (value > (INT64_MAX - digit) / 10) return Fail();
      value = value * 10 + digit;
    }
    if (at_ == start) return Fail();
    return value;
  }
  void Space() {
    if (at_ == text_.size() || text_[at_] != ' ') {
      Fail();
      return;
    }
    ++at_;
  }
  std::string_view Rest() {
    const std::string_view rest = text_.substr(std::min(at_, text_.size()));
    at_ = text_.size();
    return rest;
  }
  // Unread text counts as a failure too, so a time line with extra characters after its last
  // number is rejected.
  [[nodiscard]] bool Ok() const { return ok_ && at_ == text_.size(); }

private:
  // Jumping to the end of the text makes each later Mode, Number or Space fail as well and Rest
  // return nothing.
  int Fail() {
    ok_ = false;
    at_ = text_.size();
    return 0;
  }

  std::string_view text_;
  size_t at_ = 0;
  bool ok_ = true;
};

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

ScpLineResult Bad(std::string& error, const char* text) {
  error = text;
  return ScpLineResult::kBad;
}

ScpLineResult ParseEntry(std::string_view body, ScpControlLine& line, std::string& error) {
  Fields fields(body);
  line.mode = fields.Mode();
  fields.Space();
  line.size = fields.Number();
  fields.Space();
  const std::string_view name = fields.Rest();
  // Checked before the name, because a failed field leaves the name empty and would otherwise be
  // reported as a bad name.
  if (!fields.Ok()) return Bad(error, "protocol error: bad file line");
  if (!IsPlainName(name)) return Bad(error, "protocol error: unexpected file name");
  line.name = std::string(name);
  return ScpLineResult::kLine;
}

ScpLineResult ParseTimes(std::string_view body, ScpControlLine& line, std::string& error) {
  Fields fields(body);
  line.modified = fields.Number();
  fields.Space();
  const int64_t modifiedMicros = fields.Number();
  fields.Space();
  line.accessed = fields.Number();
  fields.Space();
  const int64_t accessedMicros = fields.Number();
  // The microseconds are only range-checked; line keeps whole seconds.
  if (!fields.Ok() || modifiedMicros > kMaxMicroseconds || accessedMicros > kMaxMicroseconds)
    return Bad(error, "protocol error: bad time line");
  return ScpLineResult::kLine;
}

}  // namespace

ScpLineResult ParseScpControlLine(std::span<const uint8_t> data, ScpControlLine& line, size_t& used,
                                  std::string& error) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()),
                              std::min(data.size(), kScpMaxLine));
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    // 4095 bytes and an LF still fit; 4096 bytes without an LF are refused rather than waited on.
    if (data.size() >= kScpMaxLine) return Bad(error, "protocol error: control line too long");
    return ScpLineResult::kNeedMore;
  }
  used = end + 1;
  line = ScpControlLine{};
  // For an empty line end - 1 wraps to npos, which substr accepts; the switch then sends '\n' to
  // the default case.
  const std::string_view body = text.substr(1, end - 1);
  switch (end == 0 ? '\n' : text.front()) {
    case 'C':
      line.kind = ScpControlLine::Kind::kFile;
      return ParseEntry(body, line, error);
    case 'D':
      line.kind = ScpControlLine::Kind::kFolder;
      return ParseEntry(body, line, error);
    case 'E':
      line.kind = ScpControlLine::Kind::kEndFolder;
      return body.empty() ? ScpLineResult::kLine : Bad(error, "protocol error: bad end line");
    case 'T':
      line.kind = ScpControlLine::Kind::kTimes;
      return ParseTimes(body, line, error);
    case '\1':
    case '\2':
      line.kind =
          text.front() == '\1' ? ScpControlLine::Kind::kWarning : ScpControlLine::Kind::kFatal;
      line.name = std::string(body);
      return ScpLineResult::kLine;
    default:
      return Bad(error, "protocol error: expected control record");
  }
}

std::string ScpFileLine(unsigned mode, int64_t size, const std::string& name) {
  // Holds at most 27 characters and the terminator: C, four octal digits, up to 20 for the size
  // and two spaces. The name is added outside the buffer, so its length does not matter.
  char head[32];
  std::snprintf(head, sizeof head, "C%04o %lld ", mode & 07777, static_cast<long long>(size));
  return head + name + "\n";
}

std::string ScpTimesLine(int64_t modified, int64_t accessed) {
  return "T" + std::to_string(modified) + " 0 " + std::to_string(accessed) + " 0\n";
}

}  // namespace ssh

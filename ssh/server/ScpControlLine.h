#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ssh {

// Longest control line of the scp protocol taken, its line end included.
inline constexpr size_t kScpMaxLine = 4096;

// One line of the scp protocol: "C0644 SIZE NAME", "D0755 0 NAME", "E", "T MTIME 0 ATIME 0", or
// a message of the other side ("\1" warning, "\2" fatal).
struct ScpControlLine {
  enum class Kind { kFile, kFolder, kEndFolder, kTimes, kWarning, kFatal };
  Kind kind = Kind::kFile;
  unsigned mode = 0;
  int64_t size = 0;
  std::string name;      // the entry's name, or the message's text
  int64_t modified = 0;  // seconds since 1970
  int64_t accessed = 0;
};

enum class ScpLineResult { kLine, kNeedMore, kBad };

// Reads one control line from the front of `data`: kLine with `used` set to its length, LF
// included; kNeedMore while no LF has arrived within kScpMaxLine bytes; kBad with the reason in
// `error` for a line of another form, a size that is not a decimal number, or a name that is not
// one plain component.
[[nodiscard]] ScpLineResult ParseScpControlLine(std::span<const uint8_t> data, ScpControlLine& line,
                                                size_t& used, std::string& error);

// The "C" line of a file.
[[nodiscard]] std::string ScpFileLine(unsigned mode, int64_t size, const std::string& name);
// The "T" line of a file's times.
[[nodiscard]] std::string ScpTimesLine(int64_t modified, int64_t accessed);

}  // namespace ssh

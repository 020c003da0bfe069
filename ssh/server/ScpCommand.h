#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// Splits a command line into words as sh does without running anything: blanks separate words,
// single quotes keep every character, double quotes keep all but a backslash before $ ` " \ or a
// line end, a backslash outside quotes keeps the next character, and the quotes are removed.
// False when a quote is left open or the line ends in a lone backslash.
[[nodiscard]] bool SplitShellWords(std::string_view line, std::vector<std::string>& words);

// What an scp command ("scp -t path" or "scp -f path") asks of the server.
struct ScpRequest {
  enum class Mode { kSource, kSink };
  Mode mode = Mode::kSource;
  bool preserveTimes = false;   // -p
  bool recursive = false;       // -r
  bool targetIsFolder = false;  // -d
  std::string path;
};

// Parses an scp command line: the word "scp", flags (single or combined, as "-pf"; "--" ends
// them), then exactly one path. False with the reason in `error` otherwise.
[[nodiscard]] bool ParseScpCommand(std::string_view command, ScpRequest& request,
                                   std::string& error);

// Parses "cp SOURCE DESTINATION" (words as sh splits them). False with the reason in `error`.
[[nodiscard]] bool ParseCopyCommand(std::string_view command, std::string& source,
                                    std::string& destination, std::string& error);

}  // namespace ssh

#pragma once

#include <string_view>

// The wildcard patterns of DELE and the listings.
namespace ftp {

// True when `text` holds a "*" or "?".
[[nodiscard]] bool HasWildcard(std::string_view text);
// Matches `name` against a wildcard pattern: "*" any run, "?" one character, all else itself;
// "*.*" matches every name, as a file search does.
[[nodiscard]] bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace ftp

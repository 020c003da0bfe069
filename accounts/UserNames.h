#pragma once

#include <string_view>

// Whether two user names are the same: exactly, or with `ignoreCase` without regard to the case
// of letters (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals fold to small).
[[nodiscard]] bool SameUserName(std::string_view a, std::string_view b, bool ignoreCase);

// A user name that can name a folder of its own: one path component without control characters.
[[nodiscard]] bool IsFolderName(std::string_view name);

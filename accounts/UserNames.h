#pragma once

#include <string>
#include <string_view>

// Whether two user names are the same: exactly, or with `ignoreCase` without regard to the case
// of letters (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals fold to small).
[[nodiscard]] bool SameUserName(std::string_view a, std::string_view b, bool ignoreCase);

// A key under which a name can be looked up: two names that SameUserName finds the same, with or
// without `ignoreCase`, have the same key (the letters folded as SameUserName folds them).
[[nodiscard]] std::string UserNameKey(std::string_view name);

// A user name that can name a folder of its own: one path component without control characters.
[[nodiscard]] bool IsFolderName(std::string_view name);

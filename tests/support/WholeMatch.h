#pragma once

#include <string>

namespace kest::test {

// True when all of `text` matches `pattern`, a POSIX extended regular expression (GCC 12 reports
// its own std::regex as maybe uninitialized in optimized sanitizer builds).
bool WholeMatch(const std::string& text, const std::string& pattern);

}  // namespace kest::test

/*
 * Matches a whole text against a POSIX extended expression; a pattern that does not compile counts
 * as no match.
 */
#include "tests/support/WholeMatch.h"

#include <regex.h>

namespace kest::test {

bool WholeMatch(const std::string& text, const std::string& pattern) {
  regex_t expression;
  // Without the parentheses `a|b` would become `^a|b$`, which also accepts `ax`.
  if (regcomp(&expression, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    return false;
  }
  const bool matches = regexec(&expression, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&expression);
  return matches;
}

}  // namespace kest::test

/*
 * Compares the text that FormatVersionText builds from four version words with exact strings.
 */
#include <gtest/gtest.h>

#include "app/service/VersionText.h"

namespace {

TEST(VersionTextTest, VersionWordsGiveTheirText) {
  struct Case {
    VersionWords words;
    const char* text;
  };
  // A last word of 100 or 200 gives the letter a or b, and the third word then follows without a
  // dot: 2, 3, 4, 100 is "2.34a".
  const Case cases[] = {
      {{2, 3, 0, 200}, "Version 2.3b, build 778, 64-bit"},
      {{2, 3, 0, 5}, "Version 2.3 beta 5, build 778, 64-bit"},
      {{2, 3, 4, 5}, "Version 2.3.4 beta 5, build 778, 64-bit"},
      {{2, 3, 4, 100}, "Version 2.34a, build 778, 64-bit"},
      {{2, 3, 0, 0}, "Version 2.3, build 778, 64-bit"},
      {{0, 1, 0, 0}, "beta 1.0, build 778, 64-bit"},
      {{0, 1, 2, 3}, "Ver 1.2 beta 3, build 778, 64-bit"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatVersionText(c.words), c.text);
}

}  // namespace

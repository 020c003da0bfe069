/*
 * Checks how folder paths get their outer slashes and how backslashes and repeated separators are
 * turned into slashes. The tables pin odd shapes as well as plain ones, so a change to one rule
 * shows up by its input.
 */
#include "text/PathHelpers.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
  std::string input;
  std::string expected;
};

TEST(PathHelpersTest, NormalizeDirPathShapes) {
  // One character stays as it is, and so does a path that starts with `%` or already ends in a
  // slash. An inner slash brings a leading one too: `a/b` becomes `/a/b/`, but `dir` only `dir/`.
  const PathCase cases[] = {
      {"", ""},           {"x", "x"},       {"%HOME%/a", "%HOME%/a"}, {"/", "/"},
      {"dir", "dir/"},    {"a/b/", "a/b/"}, {"a/b", "/a/b/"},         {"/srv/pub", "/srv/pub/"},
      {"/srv/", "/srv/"},
  };
  for (const auto& c : cases) {
    std::string path = c.input;
    NormalizeDirPath(path);
    EXPECT_EQ(path, c.expected) << c.input;
    EXPECT_EQ(NormalizeDirPathStr(c.input), c.expected) << c.input;
  }
}

TEST(PathHelpersTest, NormalizeSlashDirPathShapes) {
  // Here a leading `%` has no special meaning, unlike above: `%x/y` gets both slashes.
  const PathCase cases[] = {
      {"", ""},         {"a", "a"},      {"/", "/"},         {"/a", "/a/"},
      {"a/b", "/a/b/"}, {"abc", "abc/"}, {"%x/y", "/%x/y/"}, {"a/", "a/"},
  };
  for (const auto& c : cases) {
    std::string path = c.input;
    NormalizeSlashDirPath(path);
    EXPECT_EQ(path, c.expected) << c.input;
  }
}

TEST(PathHelpersTest, ToSlashPathMergesSeparatorPairsThatHoldASlash) {
  // Two backslashes hold no slash, so they become `//` unmerged, while `a/\b` shrinks to `a/b`.
  const PathCase cases[] = {
      {"", "/"},           {"\\/x", "/x"},   {"a\\\\b", "a//b"},   {"a//b", "a/b"},
      {"a/\\b", "a/b"},    {"a///b", "a/b"}, {"a\\b\\c", "a/b/c"}, {"/a/b", "/a/b"},
      {"a\\/\\/b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToSlashPath(c.input, false), c.expected) << c.input;
}

TEST(PathHelpersTest, ToSlashPathStopsMergingAfter500) {
  const std::string many(600, '/');
  // Each merge removes one slash and 501 of them take place, so 99 of the 600 remain.
  EXPECT_EQ(ToSlashPath("a" + many, false), "a" + std::string(600 - 501, '/'));
}

TEST(PathHelpersTest, SimpleFormsOnlyTurnBackslashes) {
  EXPECT_EQ(ToSlashPath("a//b\\c", true), "a//b/c");
  EXPECT_EQ(ToSlashPathSimple(""), "/");
  EXPECT_EQ(ToSlashPathSimple("\\\\x"), "//x");
  EXPECT_EQ(ToNativePath(""), "");
  EXPECT_EQ(ToNativePath("a\\b/c"), "a/b/c");
}

}  // namespace

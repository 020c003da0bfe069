/*
 * Checks in-place edits of UTF-8 text: removing substrings and characters, expanding written line
 * breaks, and finding or replacing control characters. RemoveSubstring is tested twice, by a fixed
 * table and against RemoveByRescanning, a slow reference, on random input.
 */
#include "text/TextEdits.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using namespace std::string_literals;

struct EditCase {
  std::string input;
  std::string expected;
};

// The plain form of RemoveSubstring: remove the first occurrence, search again from the start.
std::string RemoveByRescanning(std::string text, const std::string& part) {
  // The part must not be empty: find would return 0 each time, erase would take nothing, and the
  // loop would not end.
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part)) {
    text.erase(pos, part.size());
  }
  return text;
}

TEST(TextEditsTest, RemoveSubstringAlsoRemovesOccurrencesItCreates) {
  // Taking "ab" out of "aabb" joins the outer letters to a new "ab", which has to go as well, so
  // nothing is left.
  const std::pair<EditCase, std::string> cases[] = {
      {{"aabb", ""}, "ab"},       {{"xabyab", "xy"}, "ab"}, {{"abab", ""}, "ab"},
      {{"aaa", "a"}, "aa"},       {{"abc", "abc"}, ""},     {{"a..b..", "ab"}, ".."},
      {{"ababaa", "baa"}, "aba"},
  };
  for (const auto& [c, part] : cases) {
    std::string text = c.input;
    RemoveSubstring(text, part);
    EXPECT_EQ(text, c.expected) << c.input << " - " << part;
  }
}

TEST(TextEditsTest, RemoveSubstringMatchesRescanningFromTheStart) {
  // A fixed seed makes a failure repeatable. Two letters and parts of one to four make matches,
  // and matches formed by a removal, frequent.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    std::string part;
    for (size_t n = rng() % 20; n > 0; --n) text += static_cast<char>('a' + rng() % 2);
    for (size_t n = 1 + rng() % 4; n > 0; --n) part += static_cast<char>('a' + rng() % 2);
    std::string edited = text;
    RemoveSubstring(edited, part);
    ASSERT_EQ(edited, RemoveByRescanning(text, part)) << text << " - " << part;
  }
}

TEST(TextEditsTest, ExpandLineBreaksSkipsStartAndEscapedPairs) {
  // The backslash-n pair stays as it is at the very start, after another backslash and after a
  // carriage return.
  const EditCase cases[] = {
      {"\\nab", "\\nab"},     {"a\\nb", "a\r\nb"},        {"a\\\\nb", "a\\\\nb"},
      {"a\r\\nb", "a\r\\nb"}, {"a\\n\\nb", "a\r\n\r\nb"}, {"a\\", "a\\"},
      {"x\\n", "x\r\n"},
  };
  for (const auto& c : cases) {
    std::string text = c.input;
    ExpandLineBreaks(text);
    EXPECT_EQ(text, c.expected) << c.input;
  }
}

TEST(TextEditsTest, ControlCharactersWithinTheLimit) {
  EXPECT_TRUE(HasControlChars("ab\x01"));
  EXPECT_FALSE(HasControlChars("ab\x01", 2));
  EXPECT_TRUE(HasControlChars("\xC3\xA9\xC3\xA9\t", 3)) << "the limit counts characters";
  EXPECT_FALSE(HasControlChars("ab\0\x01"s)) << "NUL ends the text";
  EXPECT_FALSE(HasControlChars("plain \xC3\xA9"));
  std::string text = "a\tb\r\nc\x1F";
  // Four characters reach up to the carriage return, so the line feed after it stays until the
  // unlimited call.
  ReplaceControlChars(text, 4);
  EXPECT_EQ(text, "a b \nc\x1F");
  ReplaceControlChars(text);
  EXPECT_EQ(text, "a b  c ");
}

TEST(TextEditsTest, CharacterRemovals) {
  std::string text = "a:b?c<d>e|f\\g";
  StripNameChars(text);
  EXPECT_EQ(text, "abcdef\\g");
  text = "caf\xC3\xA9 \xC3\xA9t\xC3\xA9";
  RemoveChar(text, U'\u00E9');
  EXPECT_EQ(text, "caf t");
  RemoveChar(text, U' ');
  EXPECT_EQ(text, "caft");
  EXPECT_TRUE(EndsWith("name.log", ".log"));
  EXPECT_FALSE(EndsWith("name.log", ".LOG"));
  EXPECT_FALSE(EndsWith("g", "log"));
}

}  // namespace

/*
 * Checks the conversions between UTF-8 and other code pages, the strict UTF-8 rules and the
 * Latin-1 helpers. The two table tests run each row the same way: UseLocale sets LC_ALL, one
 * conversion runs, and the optional result is compared, where nullopt stands for a refusal. The
 * fixture saves LC_ALL before each test and puts it back afterwards, so rows may switch it freely.
 * The Utf8Test cases set no locale and need no fixture.
 */
#include "text/TextConvert.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <optional>

namespace {

using namespace std::string_literals;

// Runs a test under one process locale, given through LC_ALL as the environment gives it.
class TextConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
  }
  void TearDown() override {
    // A variable that was unset must be unset again, since an LC_ALL set to empty text is a
    // different state.
    if (saved_) {
      ::setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }
  // Only the environment changes here, with no call to setlocale. The rows mix "C" and "C.UTF-8",
  // so the code under test has to look at the environment again for each call.
  static void UseLocale(const char* name) { ::setenv("LC_ALL", name, 1); }

 private:
  std::optional<std::string> saved_;
};

constexpr auto kNone = std::nullopt;
const std::string kEAcute = "\xC3\xA9";  // U+00E9 in UTF-8

struct ConvertCase {
  const char* label;
  const char* locale;
  std::string input;
  int mode;
  // nullopt and "" differ: a refused conversion must not pass for an empty text.
  std::optional<std::string> expected;
};

TEST_F(TextConvertTest, ToNarrowChoosesTheCodePageAndFallsBackOnce) {
  const ConvertCase cases[] = {
      {"UTF-8", "C", kEAcute, 1, kEAcute},
      {"UTF-8 refuses invalid text", "C.UTF-8", "\xE9"s, 1, kNone},
      {"system code page puts ? for what it cannot map", "C", kEAcute, 3, "?"s},
      {"other values use the system code page", "C", kEAcute, 7, "?"s},
      {"mode 4 falls back to UTF-8 when the system code page gave ?", "C", kEAcute, 4, kEAcute},
      {"mode 4 with a literal ? also goes to UTF-8", "C", "a?b"s, 4, "a?b"s},
      {"mode 2 with a ? falls back to the system code page", "C", kEAcute + "?", 2, "??"s},
      {"mode 2 without ? stays UTF-8", "C", kEAcute, 2, kEAcute},
      {"named code page", "C", kEAcute + "\xE2\x82\xAC", 1252, "\xE9\x80"s},
      {"named code page puts ? for what it cannot map", "C", "\xC4\x80"s, 1252, "?"s},
      {"named code page puts ? for invalid text", "C", "a\xFF"s, 28591, "a?"s},
      {"ISO 8859-1 by number", "C", kEAcute, 28591, "\xE9"s},
      {"UTF-8 as the system code page", "C.UTF-8", kEAcute, 3, kEAcute},
      {"unknown code page", "C", "a"s, 99999, kNone},
      {"empty text", "C", ""s, 1, ""s},
  };
  for (const auto& c : cases) {
    UseLocale(c.locale);
    EXPECT_EQ(ConvertToNarrow(c.input, c.mode), c.expected) << c.label;
  }
}

TEST_F(TextConvertTest, ToWideChecksStrictlyAndFallsBackOnce) {
  // A ? starts the second conversion only after the first has succeeded, and the second result
  // then counts even if it is a refusal. So U+00E9 with ? in mode 2 passes as UTF-8, is converted
  // again under "C" and ends as nullopt.
  const ConvertCase cases[] = {
      {"UTF-8", "C", kEAcute, 1, kEAcute},
      {"invalid UTF-8 with mode 1", "C.UTF-8", "\xE9"s, 1, kNone},
      {"invalid UTF-8 with mode 2 fails at once", "C.UTF-8", "\xE9?"s, 2, kNone},
      {"a surrogate is invalid UTF-8", "C", "\xED\xA0\x80"s, 1, kNone},
      {"the system code page refuses what it does not define", "C", "\xE9"s, 3, kNone},
      {"mode 2 with ? converts again with the system code page", "C", kEAcute + "?", 2, kNone},
      {"mode 4 fails at once when the system code page refuses", "C", kEAcute + "?", 4, kNone},
      {"mode 4 with ? converts again with UTF-8", "C", "a?"s, 4, "a?"s},
      {"mode 4 without ? stays with the system code page", "C", kEAcute, 4, kNone},
      {"named code page", "C", "\xE9\x80"s, 1252, kEAcute + "\xE2\x82\xAC"},
      {"ISO 8859-1 by number", "C", "\xE9"s, 28591, kEAcute},
      {"UTF-8 as the system code page", "C.UTF-8", kEAcute, 3, kEAcute},
  };
  for (const auto& c : cases) {
    UseLocale(c.locale);
    EXPECT_EQ(ConvertToUtf8(c.input, c.mode), c.expected) << c.label;
  }
}

TEST_F(TextConvertTest, SystemCodePageIsTheLocaleCharacterSet) {
  UseLocale("C.UTF-8");
  EXPECT_EQ(SystemCodePage(), "UTF-8");
  UseLocale("C");
  // This is the name glibc reports for the ASCII set of the "C" locale.
  EXPECT_EQ(SystemCodePage(), "ANSI_X3.4-1968");
}

TEST_F(TextConvertTest, BufferFormsCutAndEmptyOnFailure) {
  std::string out = "old";
  // A limit of 3 leaves room for two units: whole characters in the UTF-8 form, bytes in the
  // narrow form.
  EXPECT_TRUE(ConvertToUtf8Buf("h" + kEAcute + "llo", out, 3, 1));
  EXPECT_EQ(out, "h" + kEAcute) << "two characters, the second not split";
  EXPECT_TRUE(ConvertToNarrowBuf("h" + kEAcute + "llo", out, 3, 1));
  EXPECT_EQ(out, "h\xC3") << "two bytes";
  EXPECT_TRUE(ConvertToUtf8Buf("abc", out, 100, 1));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(ConvertToUtf8Buf("\xE9", out, 100, 1));
  EXPECT_EQ(out, "");
  // Refilled so that the empty result below cannot be left over from the failure before.
  out = "old";
  EXPECT_FALSE(ConvertToNarrowBuf("\xE9", out, 100, 1));
  EXPECT_EQ(out, "");
}

TEST(Utf8Test, ValidityFollowsTheStrictRules) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xB0\x80", false},      // low surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut sequence
      {"\x80", false},              // lone continuation byte
      {"\xC3\x28", false},          // bad continuation byte
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

TEST(Utf8Test, Latin1RoundTripsEveryByteAndRefusesAboveU00FF) {
  std::string all;
  // The counter is an int because a char could never reach 256.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Latin1ToUtf8(all);
  EXPECT_EQ(Utf8Length(utf8), 256u);
  std::string back;
  ASSERT_TRUE(Utf8ToLatin1(utf8, back));
  EXPECT_EQ(back, all);
  // The "a" before U+0100 could be converted, yet the output must end up empty and not half
  // filled.
  EXPECT_FALSE(Utf8ToLatin1("a\xC4\x80", back));
  EXPECT_EQ(back, "");
  EXPECT_FALSE(Utf8ToLatin1("\xE9", back));
}

}  // namespace

/*
 * Checks which names can serve as a folder name, and that UserNameKey and SameUserName agree on
 * which user names are the same.
 */
#include "accounts/UserNames.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(UserNamesTest, FolderNamesAreOnePathComponentWithoutControlCharacters) {
  for (const std::string_view name : {"anna", "a b", "Ångström", "x.y", "..."})
    EXPECT_TRUE(IsFolderName(name)) << name;
  // The explicit length 3 keeps the NUL inside the last name; without it the string would be just
  // "a".
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\tb"), std::string("a\nb"), std::string("a\x7F"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsFolderName(name)) << name;
  }
}

TEST(UserNamesTest, NamesTheSameWithoutCaseShareAKeyAndOthersDoNot) {
  const std::string names[] = {
      "anna",
      "Anna",
      "ANNA",
      "annA ",
      "anna1",
      "\xC3\x89mile",      // Émile
      "\xC3\xA9mile",      // émile
      "\xC3\x97",          // ×, which is no capital of ÷
      "\xC3\xB7",          // ÷
      "\xC4\x80",          // Ā
      "\xC4\x81",          // ā
      "\xC5\xB8",          // Ÿ
      "\xC3\xBF",          // ÿ
      "\xCE\x91\xCE\xB2",  // Αβ
      "\xCE\xB1\xCE\x92",  // αΒ
      "\xD0\x81\xD0\xB6",  // Ёж
      "\xD1\x91\xD0\x96",  // ёЖ
      "\xE9",              // not UTF-8
      "\xC9",              // not UTF-8
      "",
  };
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      // Ignoring case, equal keys and equal names must go together in both directions. For the
      // comparison with false only one direction holds: names that match must share a key, but a
      // shared key does not prove a match.
      EXPECT_EQ(UserNameKey(a) == UserNameKey(b), SameUserName(a, b, true)) << a << " / " << b;
      if (SameUserName(a, b, false)) {
        EXPECT_EQ(UserNameKey(a), UserNameKey(b));
      }
    }
  }
}

}  // namespace

#include "accounts/UserNames.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(UserNamesTest, FolderNamesAreOnePathComponentWithoutControlCharacters) {
  for (const std::string_view name : {"anna", "a b", "Ångström", "x.y", "..."})
    EXPECT_TRUE(IsFolderName(name)) << name;
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
        std::string("a\tb"), std::string("a\nb"), std::string("a\x7F"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsFolderName(name)) << name;
  }
}

}  // namespace

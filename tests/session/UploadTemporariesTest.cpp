/*
 * Checks the rule for upload temporaries' names from both sides, the test that recognizes a name
 * and the maker that produces one, then applies it to whole paths; no file is made.
 */
#include "session/UploadTemporaries.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UploadTemporaryNameTest, OnlyThePrefixAnd16LowercaseHexDigitsAreReserved) {
  // The near misses each break one condition: 15 digits, 17 digits, uppercase, a 'g' past the hex
  // range, or text before the prefix.
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {{".kest-upload-0123456789abcdef", true},
               {".kest-upload-00000000deadbeef", true},
               {".kest-upload-notes.txt", false},
               {".kest-upload-b4", false},
               {".kest-upload-0123", false},
               {".kest-upload-0123456789abcde", false},
               {".kest-upload-0123456789abcdef0", false},
               {".kest-upload-0123456789ABCDEF", false},
               {".kest-upload-0123456789abcdeg", false},
               {".kest-upload-", false},
               {"x.kest-upload-0123456789abcdef", false}};
  for (const auto& c : cases)
    EXPECT_EQ(session::IsUploadTemporaryName(c.name), c.reserved) << c.name;
  // Maker and check must agree, or a made name would not be recognized as reserved; several rounds
  // since each call makes its own name.
  for (int i = 0; i < 8; ++i) {
    const std::string made = session::NewUploadTemporaryName();
    EXPECT_TRUE(session::IsUploadTemporaryName(made)) << made;
  }

  // One reserved component anywhere is enough, last or not, with or without a trailing slash; a
  // component that merely contains such a name, as 'x.kest-upload-...', does not count.
  const struct {
    const char* path;
    bool reserved;
  } paths[] = {{"/srv/.kest-upload-0123456789abcdef", true},
               {"/srv/.kest-upload-0123456789abcdef/", true},
               {"/srv/.kest-upload-0123456789abcdef/y", true},
               {"sub/.kest-upload-0123456789abcdef/y/", true},
               {"/srv/.kest-upload-b4/y", false},
               {"/srv/x.kest-upload-0123456789abcdef/y", false},
               {"/", false}};
  for (const auto& c : paths)
    EXPECT_EQ(session::HasUploadTemporaryComponent(c.path), c.reserved) << c.path;
}

}  // namespace

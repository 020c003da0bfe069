#include "platform/DescriptorLimit.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/UniqueFd.h"

namespace {

// Granted opens stop with exactly `keep` descriptors free, however much was lent between the
// listings; the first refusal starts a shortage, the next ones belong to it.
TEST(DescriptorLimitTest, KeepFreeGrantsUntilOnlyTheKeptDescriptorsAreFree) {
  const std::optional<uint64_t> atStart = platform::FreeDescriptors();
  ASSERT_TRUE(atStart.has_value());
  const uint64_t keep = *atStart - 100;
  std::vector<platform::UniqueFd> held;
  platform::KeepFreeAnswer answer;
  while ((answer = platform::KeepFree(keep)).granted && held.size() < 200)
    held.emplace_back(::dup(STDERR_FILENO));
  EXPECT_EQ(held.size(), 100u);
  EXPECT_TRUE(answer.shortageBegins);
  EXPECT_EQ(platform::FreeDescriptors(), keep);
  const platform::KeepFreeAnswer again = platform::KeepFree(keep);
  EXPECT_FALSE(again.granted);
  EXPECT_FALSE(again.shortageBegins);
  held.pop_back();
  EXPECT_TRUE(platform::KeepFree(keep).granted);
}

}  // namespace

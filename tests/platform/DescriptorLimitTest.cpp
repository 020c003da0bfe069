#include "platform/DescriptorLimit.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/UniqueFd.h"

namespace {

// Descriptors opened while KeepFree grants them (to a holder of those opened with `asHolder`),
// at most 200, and the answer that stopped them.
struct Opened {
  std::vector<platform::UniqueFd> held;
  platform::KeepFreeAnswer last;
};

Opened OpenWhileGranted(uint64_t keep, bool asHolder) {
  Opened opened;
  while ((opened.last = platform::KeepFree(keep, asHolder ? opened.held.size() : 0)).granted &&
         opened.held.size() < 200) {
    opened.held.emplace_back(::dup(STDERR_FILENO));
  }
  return opened;
}

// Granted opens stop with exactly `keep` descriptors free, however much was lent between the
// listings; the first refusal starts a shortage, the next ones belong to it.
TEST(DescriptorLimitTest, KeepFreeGrantsUntilOnlyTheKeptDescriptorsAreFree) {
  const std::optional<uint64_t> atStart = platform::FreeDescriptors();
  ASSERT_TRUE(atStart.has_value());
  const uint64_t keep = *atStart - 100;
  Opened opened = OpenWhileGranted(keep, false);
  EXPECT_EQ(opened.held.size(), 100u);
  EXPECT_TRUE(opened.last.shortageBegins);
  EXPECT_EQ(platform::FreeDescriptors(), keep);
  const platform::KeepFreeAnswer again = platform::KeepFree(keep);
  EXPECT_FALSE(again.granted);
  EXPECT_FALSE(again.shortageBegins);
  opened.held.pop_back();
  EXPECT_TRUE(platform::KeepFree(keep).granted);
}

// A holder's grants stop once it holds as much as stays free above `keep`; one that holds
// nothing still opens.
TEST(DescriptorLimitTest, AHolderGetsNoMoreThanItLeavesFreeAboveTheKept) {
  const std::optional<uint64_t> atStart = platform::FreeDescriptors();
  ASSERT_TRUE(atStart.has_value());
  const uint64_t keep = *atStart - 100;
  Opened opened = OpenWhileGranted(keep, true);
  EXPECT_EQ(opened.held.size(), 50u);
  EXPECT_TRUE(opened.last.shortageBegins);
  EXPECT_EQ(platform::FreeDescriptors(), keep + 50);
  EXPECT_TRUE(platform::KeepFree(keep).granted);
  opened.held.pop_back();
  EXPECT_TRUE(platform::KeepFree(keep, opened.held.size()).granted);
}

}  // namespace

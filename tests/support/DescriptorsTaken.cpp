/*
 * Lowers the soft descriptor limit, duplicates standard error until that fails and then gives
 * `left` descriptors back; the destructor closes the rest and restores the limit.
 */
#include "tests/support/DescriptorsTaken.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/DescriptorLimit.h"

namespace kest::test {

DescriptorsTaken::DescriptorsTaken(size_t left, size_t limit) {
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
  // dup returns the lowest free number, which sets the default limit: 10 gives 74, so the loop
  // below stays short.
  const int lowestFree = ::dup(STDERR_FILENO);
  ::close(lowestFree);
  rlimit low = saved_;
  low.rlim_cur = limit > 0
                     ? static_cast<rlim_t>(limit)
                     : std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(lowestFree) + 64);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    const int fd = ::dup(STDERR_FILENO);
    if (fd < 0) break;
    taken_.push_back(fd);
  }
  for (size_t i = 0; i < left && !taken_.empty(); ++i) {
    ::close(taken_.back());
    taken_.pop_back();
  }
  (void)platform::FreeDescriptors();
}

DescriptorsTaken::~DescriptorsTaken() {
  for (const int fd : taken_) ::close(fd);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0);
  (void)platform::FreeDescriptors();
}

}  // namespace kest::test

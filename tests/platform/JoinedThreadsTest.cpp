// Threads of a JoinedThreads end, thread-local clean-up included, before their owner does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/JoinedThreads.h"

namespace kest::test {
namespace {

std::atomic<int> cleanedUp{0};

// Its destructor runs in the thread's exit, after the work has returned.
struct SlowThreadLocal {
  ~SlowThreadLocal() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cleanedUp.fetch_add(1);
  }
};

TEST(JoinedThreadsTest, NoThreadOutlivesItsOwnerNotEvenItsThreadLocals) {
  constexpr int kThreads = 8;
  cleanedUp = 0;
  std::atomic<int> sum{0};
  {
    platform::JoinedThreads threads;
    for (int i = 0; i < kThreads; ++i) {
      auto moveOnly = std::make_unique<int>(i);
      ASSERT_TRUE(threads.Start([&sum, value = std::move(moveOnly)] {
        thread_local SlowThreadLocal local;
        (void)local;
        sum.fetch_add(*value);
      }));
    }
  }
  EXPECT_EQ(sum.load(), kThreads * (kThreads - 1) / 2);
  EXPECT_EQ(cleanedUp.load(), kThreads);
}

}  // namespace
}  // namespace kest::test

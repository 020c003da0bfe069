/*
 * Posts log lines to a LogSink and takes them out again, covering order, capacity, closing and
 * waking a waiting reader. Lines enter through PostLogText or Post and leave through TryTake or
 * WaitTake, which give an empty optional when there is nothing to take.
 */
#include "common/LogSink.h"

#include <gtest/gtest.h>
#include <thread>

TEST(LogSinkTest, PostedLinesArriveInOrderWithTheirDomain) {
  LogSink sink;
  PostLogText(&sink, WM_SERVER_LOG, 7, "first");
  PostLogText(&sink, WM_SERVER_LOG, 0, "second");
  // A null sink drops the line, so the third TryTake below finds nothing.
  PostLogText(nullptr, WM_SERVER_LOG, 1, "dropped");

  std::optional<LogMessage> m = sink.TryTake();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, WM_SERVER_LOG);
  EXPECT_EQ(m->wParam, 7);
  EXPECT_EQ(m->msg->Text(), "first");
  m = sink.TryTake();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 0);
  EXPECT_EQ(m->msg->Text(), "second");
  EXPECT_FALSE(sink.TryTake());
}

TEST(LogSinkTest, FullOrClosedSinkRefusesPosts) {
  LogSink sink(2);
  EXPECT_TRUE(sink.Post(WM_SERVER_LOG, 0, std::make_unique<CLogMsg>("a")));
  EXPECT_TRUE(sink.Post(WM_SERVER_LOG, 0, std::make_unique<CLogMsg>("b")));
  EXPECT_FALSE(sink.Post(WM_SERVER_LOG, 0, std::make_unique<CLogMsg>("c")));
  // Frees one of the two places, so the refusal of "d" comes from closing and not from a full
  // sink.
  ASSERT_TRUE(sink.TryTake());
  sink.Close();
  EXPECT_FALSE(sink.Post(WM_SERVER_LOG, 0, std::make_unique<CLogMsg>("d")));
  // Lines queued before Close can still be taken.
  std::optional<LogMessage> left = sink.WaitTake(std::chrono::milliseconds(0));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->msg->Text(), "b");
  EXPECT_FALSE(sink.WaitTake(std::chrono::milliseconds(0)));
}

TEST(LogSinkTest, WaitTakeWakesForAPostFromAnotherThread) {
  LogSink sink;
  int notified = 0;
  sink.SetNotify([&notified] { ++notified; });
  std::thread poster([&sink] { PostLogText(&sink, WM_SERVER_LOG, 3, "line"); });
  std::optional<LogMessage> m = sink.WaitTake(std::chrono::seconds(10));
  // Joining first makes the counter's final value visible here, as the callback may run on the
  // posting thread.
  poster.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg->Text(), "line");
  EXPECT_EQ(notified, 1);
}

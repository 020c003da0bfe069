/*
 * A finishing thread cannot join itself, so it moves its own handle from running_ to ended_, and a
 * later Start or JoinAll joins it.
 */
#include "platform/JoinedThreads.h"

namespace platform {

void JoinedThreads::Ended() {
  std::scoped_lock lock(lock_);
  // Start put this thread into the list before it released the lock.
  const auto self = std::find_if(running_.begin(), running_.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  ended_.push_back(std::move(*self));
  running_.erase(self);
  changed_.notify_all();
}

void JoinedThreads::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::scoped_lock lock(lock_);
    ended.swap(ended_);
  }
  // Joined with lock_ released, so other threads can still enter Ended meanwhile.
  for (std::thread& thread : ended) thread.join();
}

void JoinedThreads::JoinAll() {
  {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return running_.empty(); });
  }
  // An empty running_ means only that the work returned; the threads may still be exiting until
  // joined.
  JoinEnded();
}

}  // namespace platform

#pragma once

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Threads that their owner joins, never detaches: a thread whose work has returned is joined at
// the next Start, the destructor joins the rest. No thread outlives the owner, not even its
// thread-local clean-up, which would otherwise race the process's exit.
class JoinedThreads {
public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() { JoinAll(); }

  // Runs `work` on a new thread. False when the system refuses a thread or there is no memory
  // for it; `work` is then destroyed without running.
  template <class Work>
  bool Start(Work&& work) {
    JoinEnded();
    std::scoped_lock lock(lock_);
    try {
      running_.emplace_back([this, work = std::forward<Work>(work)]() mutable {
        work();
        Ended();
      });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Waits until every thread's work has returned and joins them all.
  void JoinAll();

private:
  void Ended();
  void JoinEnded();

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<std::thread> running_;  // guarded by lock_
  std::vector<std::thread> ended_;  // guarded by lock_: work returned, not joined yet
};

}  // namespace platform

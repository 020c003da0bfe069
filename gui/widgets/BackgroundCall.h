#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <thread>

// A long call (mail, network) run off the GUI thread; its result comes back to `context` on the
// GUI thread by a queued call. One call at a time; the thread is joined before the next call and
// on destruction, so the owner outlives it.
class BackgroundCall {
public:
  BackgroundCall() = default;
  ~BackgroundCall() { Join(); }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  void Start(QObject* context, std::function<int()> work, std::function<void(int)> done) {
    Join();
    thread_ = std::thread([context, work = std::move(work), done = std::move(done)] {
      const int result = work();
      QMetaObject::invokeMethod(
          context, [done, result] { done(result); }, Qt::QueuedConnection);
    });
  }

private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
};

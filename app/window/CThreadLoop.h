#pragma once

#include <stop_token>
#include <thread>

class MainWindowCore;

// The main window's one worker thread: runs the in-process loop (activity rows, reloads,
// backups) or the watching loop (the service's rows) of its owner until it is asked to stop.
// Destroying it asks it to stop and joins it.
class CThreadLoop {
public:
  enum class Mode { kInProcess, kWatch };

  CThreadLoop(MainWindowCore& owner, Mode mode);
  ~CThreadLoop();
  CThreadLoop(const CThreadLoop&) = delete;
  CThreadLoop& operator=(const CThreadLoop&) = delete;

  [[nodiscard]] Mode GetMode() const { return mode_; }
  // Asks the loop to end at its next step; Join waits for it.
  void RequestStop() { thread_.request_stop(); }
  void Join();

private:
  void InitInstance(std::stop_token stop);

  MainWindowCore& owner_;
  const Mode mode_;
  std::jthread thread_;
};

/*
 * Runs one of the owner's two monitor loops on a thread that starts with the object and is joined
 * at the latest when it is destroyed.
 */
#include "app/window/CThreadLoop.h"

#include "app/window/MainWindowCore.h"

// The thread starts during initialisation and reads mode_ and owner_ at once, so thread_ must stay
// the last member declared.
CThreadLoop::CThreadLoop(MainWindowCore& owner, Mode mode)
    : owner_(owner), mode_(mode), thread_([this](std::stop_token stop) { InitInstance(stop); }) {}

CThreadLoop::~CThreadLoop() {
  Join();
}

void CThreadLoop::Join() {
  // Makes a second call harmless, such as the destructor's after an explicit Join.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void CThreadLoop::InitInstance(std::stop_token stop) {
  if (mode_ == Mode::kWatch) {
    owner_.ServiceMonitorLoop(stop);
  } else {
    owner_.InProcessMonitorLoop(stop);
  }
}

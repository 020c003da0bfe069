#pragma once

#include <chrono>
#include <optional>
#include <string>

class CRegFuncSrvr;
class CUService;
class DialogPrompter;
class SystemActions;

// The crash countdown: shows the crash notice and, once a second, mirrors the restart mode "rbt"
// to the machine value the service host reads. With mode 1 (reboot) or 2 (restart) it counts down
// 30 seconds and then acts; with no mode it waits for OK, Cancel or "Options" (the counter goes
// on, so a mode chosen after 30 seconds acts at the next step). Each step returns the wait before
// the next one; the window's timer runs them.
class CDlgServerDump {
public:
  static constexpr int kCountdownSeconds = 30;
  static constexpr int kServicePolls = 15;
  static constexpr std::chrono::milliseconds kTick{1000};
  static constexpr std::chrono::milliseconds kAfterBroadcast{1000};
  static constexpr std::chrono::milliseconds kBeforeProgramStart{2000};
  static constexpr std::chrono::milliseconds kAfterServiceStop{10000};

  CDlgServerDump(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service,
                 SystemActions& actions);

  // The counter starts at 0; the first step follows after kTick.
  void OnInitDialog();
  // One step: the wait before the next, or nullopt when the dialog ends with OK.
  [[nodiscard]] std::optional<std::chrono::milliseconds> Step();

  [[nodiscard]] int Counter() const { return counter_; }

  std::string message;
  std::string title;
  std::string countdownLine = "No restart option selected";

private:
  enum class Phase { kCounting, kActing, kStartProgram, kStartService, kPolling };

  [[nodiscard]] std::optional<std::chrono::milliseconds> Count();
  [[nodiscard]] std::optional<std::chrono::milliseconds> Act();

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  CUService& service_;
  SystemActions& actions_;
  Phase phase_ = Phase::kCounting;
  int counter_ = 0;
  int mode_ = 0;
  bool serviceRuns_ = false;
  int polls_ = 0;
};

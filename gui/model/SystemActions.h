#pragma once

#include <functional>
#include <string>
#include <vector>

// What the restart after a crash does to programs and the machine; tests give their own.
class SystemActions {
public:
  virtual ~SystemActions() = default;

  // Starts a program (argv[0] a path) that outlives this process; 0 or the errno.
  [[nodiscard]] virtual int StartProgram(const std::vector<std::string>& argv) = 0;
  // Reboots the machine; empty when the reboot was accepted, else why not.
  [[nodiscard]] virtual std::string Reboot() = 0;
  // Asks every other instance of the site to end; the number it reached.
  virtual int BroadcastQuit() = 0;
  // Ends this instance.
  virtual void EndInstance() = 0;
};

// The real ones: a detached program, "systemctl reboot" without a shell, the instance bus, and
// `endInstance` (the GUI's quit).
class LocalSystemActions final : public SystemActions {
public:
  explicit LocalSystemActions(std::function<void()> endInstance)
      : endInstance_(std::move(endInstance)) {}

  [[nodiscard]] int StartProgram(const std::vector<std::string>& argv) override;
  [[nodiscard]] std::string Reboot() override;
  int BroadcastQuit() override;
  void EndInstance() override;

private:
  std::function<void()> endInstance_;
};

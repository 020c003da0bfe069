/*
 * Reads and writes the machine-wide values by passing each call to a registry object made just for
 * it, so nothing is cached between calls. Reads turn a missing value into 0 or empty text.
 */
#include "store/MachineRegistry.h"

#include "platform/Registry.h"

uint32_t ReadMachineDword(std::string_view section, std::string_view name) {
  return platform::Registry().ReadDword(section, name).value_or(0);
}

int ReadMachineDwordChecked(std::string_view section, std::string_view name, uint32_t& value) {
  std::optional<uint32_t> read;
  const int err = platform::Registry().ReadDwordChecked(section, name, read);
  // Set on every path, so the caller's old number does not survive a failure; the result tells an
  // unreadable registry from a missing value.
  value = read.value_or(0);
  return err;
}

uint32_t WriteMachineDword(std::string_view section, std::string_view name, uint32_t value) {
  platform::Registry registry;
  const int err = registry.WriteDword(section, name, value);
  return err == 0 ? value : static_cast<uint32_t>(err);
}

std::string ReadMachineString(std::string_view section, std::string_view name) {
  std::optional<std::string> text = platform::Registry().ReadString(section, name);
  // An overlong text is dropped whole, not cut.
  if (!text || text->size() > kMaxMachineString) return {};
  return std::move(*text);
}

std::string ReadMachineString64(std::string_view section, std::string_view name) {
  return ReadMachineString(section, name);
}

int WriteMachineString(std::string_view section, std::string_view name, std::string_view text) {
  platform::Registry registry;
  return registry.WriteString(section, name, text);
}

int WriteMachineString64(std::string_view section, std::string_view name, std::string_view text) {
  return WriteMachineString(section, name, text);
}

int ExchangeMachineDword(std::string_view section, std::string_view name, uint32_t value,
                         uint32_t& previous) {
  platform::Registry registry;
  // A separate read and write would let another process change the number in between.
  return registry.ExchangeDword(section, name, value, previous);
}

// The result of the write is dropped, so a failure here does not reach the service host.
void SetServiceHostRunning(bool running) {
  (void)WriteMachineDword(machine::kGlobal, machine::kServiceRun, running ? 1 : 0);
}

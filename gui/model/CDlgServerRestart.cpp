/*
 * Loads and saves what happens after a crash: the mode and the notify flag live in the
 * configuration, the attempts in the machine registry. OnOK saves the configuration first and
 * touches the machine values only once that has succeeded.
 */
#include "gui/model/CDlgServerRestart.h"

#include <cstdlib>

#include "gui/model/DialogPrompter.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kAttempts = "rscnt";

}  // namespace

CDlgServerRestart::CDlgServerRestart(CRegFuncSrvr& store, DialogPrompter& prompter)
    : store_(store), prompter_(prompter) {}

void CDlgServerRestart::OnInitDialog() {
  mode = store_.ReadInt(kGlobal, "rbt", 0);
  notify = store_.ReadInt(kGlobal, "rbtm", 0);
  attempts = std::to_string(ReadMachineDword(machine::kGlobal, kAttempts));
}

long CDlgServerRestart::Attempts(const std::string& text) {
  // The leading number, as a conversion of the typed text reads it.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Numbers out of range become 0 instead of being clamped: "12x" gives 12, while "101", "-3" and
  // "abc" give 0. On overflow strtol returns the largest or smallest long, which ends as 0 too.
  return value < 0 || value > kMaxAttempts ? 0 : value;
}

bool CDlgServerRestart::OnOK() {
  const bool saved = store_.UpdateConfig([&] {
    return store_.WriteInt(kGlobal, "rbt", mode) && store_.WriteInt(kGlobal, "rbtm", notify);
  });
  if (!saved) {
    prompter_.Message("The configuration could not be saved: " + store_.LastFileError());
    return false;
  }
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  (void)WriteMachineDword(machine::kGlobal, kAttempts, static_cast<uint32_t>(Attempts(attempts)));
  return true;
}

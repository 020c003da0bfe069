/*
 * Loads two settings from the store into public fields and writes them back on OK.
 */
#include "gui/model/CDlgBanReverseLookup.h"

#include "gui/model/DialogPrompter.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

CDlgBanReverseLookup::CDlgBanReverseLookup(CRegFuncSrvr& store, DialogPrompter& prompter)
    : store_(store), prompter_(prompter) {}

void CDlgBanReverseLookup::OnInitDialog() {
  dnsbl = store_.ReadStringWhole(machine::kGlobal, "dnsbl");
  reverseLookup = store_.ReadInt(machine::kGlobal, "revlkup", 0);
}

bool CDlgBanReverseLookup::OnOK() {
  // The tests stop at the first failure, so the configuration is saved only after both writes
  // worked, and the reload is signalled only after the save.
  if (!store_.WriteString(machine::kGlobal, "dnsbl", dnsbl) ||
      !store_.WriteInt(machine::kGlobal, "revlkup", reverseLookup) || !store_.SaveConfig()) {
    prompter_.Message("The settings could not be saved: " + store_.LastFileError());
    return false;
  }
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  return true;
}

#pragma once

#include <string>

class CRegFuncSrvr;
class DialogPrompter;

// The reverse look-up of clients ("Reverse lookup"): "revlkup" of "Global", and "dnsbl", which
// has no control to change it and is written back as read.
class CDlgBanReverseLookup {
public:
  CDlgBanReverseLookup(CRegFuncSrvr& store, DialogPrompter& prompter);

  void OnInitDialog();
  // Writes both values and saves the configuration ("dbr" set); false, after a message, when
  // they could not be saved.
  [[nodiscard]] bool OnOK();

  std::string dnsbl;
  int reverseLookup = 0;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
};

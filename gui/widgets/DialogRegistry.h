#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "records/CSDomain.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"

class CRegFuncSrvr;
class DialogPrompter;

// What a dialog made by name works on: the opened store and the records it is opened with, which
// live as long as the dialog.
struct DialogSite {
  CRegFuncSrvr& store;
  DialogPrompter& prompter;
  uint32_t domainId = 0;
  int32_t userId = 0;
  CSDomain domain;
  CSUser user;
  CSGroup group;
};

// Every window and dialog by its class name ("CDlgSetup"), as its opener would make it; null for
// an unknown name.
[[nodiscard]] std::unique_ptr<QDialog> MakeDialog(std::string_view className, DialogSite& site);
[[nodiscard]] std::vector<std::string_view> DialogNames();

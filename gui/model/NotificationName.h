#pragma once

#include <cstdint>
#include <string>

class CRegFuncSrvr;

// The name ("NN0") a notification id shows in the dialogs, "none" when it is 0 or does not load.
[[nodiscard]] std::string NotificationName(CRegFuncSrvr& store, int32_t id);

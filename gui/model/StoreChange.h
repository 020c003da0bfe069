#pragma once

#include <functional>
#include <string_view>

class CRegFuncSrvr;
class DialogPrompter;

// Runs `edit` and saves the configuration in one step that no other process's save comes between
// (CRegFuncSrvr::UpdateConfig). True when saved; otherwise the dialog's `refusal` (when `edit`
// returned false) or why the file could not be saved is shown.
bool SaveStoreChange(CRegFuncSrvr& store, DialogPrompter& prompter,
                     const std::function<bool()>& edit, std::string_view refusal);

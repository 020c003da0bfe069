#include "gui/model/StoreChange.h"

#include <string>

#include "common/CRegFuncSrvr.h"
#include "gui/model/DialogPrompter.h"

bool SaveStoreChange(CRegFuncSrvr& store, DialogPrompter& prompter,
                     const std::function<bool()>& edit, std::string_view refusal) {
  bool refused = false;
  const bool saved = store.UpdateConfig([&] {
    refused = !edit();
    return !refused;
  });
  if (saved) return true;
  prompter.Message(refused ? std::string(refusal)
                           : "The configuration could not be saved: " + store.LastFileError());
  return false;
}

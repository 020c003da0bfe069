/*
 * Wraps an edit and its save so that a failure always shows a message.
 */
#include "gui/model/StoreChange.h"

#include <string>

#include "gui/model/DialogPrompter.h"
#include "store/CRegFuncSrvr.h"

bool SaveStoreChange(CRegFuncSrvr& store, DialogPrompter& prompter,
                     const std::function<bool()>& edit, std::string_view refusal) {
  bool refused = false;
  const bool saved = store.UpdateConfig([&] {
    // Kept outside the lambda because a false result from UpdateConfig alone does not tell a
    // refused edit from a failed save.
    refused = !edit();
    return !refused;
  });
  if (saved) return true;
  prompter.Message(refused ? std::string(refusal)
                           : "The configuration could not be saved: " + store.LastFileError());
  return false;
}

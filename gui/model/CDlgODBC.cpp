/*
 * Edits database settings kept in two places: two flags in the store and three texts among the
 * machine values. OnInitDialog reads both and decrypts the password; OnOK encrypts it, saves the
 * flags, then writes the texts, stopping at the first failure. TestConnection shows no message
 * itself but returns a result for ShowTestResult.
 */
#include "gui/model/CDlgODBC.h"

#include "gui/model/DialogPrompter.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";

}  // namespace

CDlgODBC::CDlgODBC(CRegFuncSrvr& store, DialogPrompter& prompter)
    : store_(store), prompter_(prompter) {}

void CDlgODBC::OnInitDialog() {
  useDatabase = store_.ReadInt(kGlobal, "odbc", 0);
  noUsersAcrossDomains = store_.ReadInt(kGlobal, "ODBC4", 0);
  dataSource = ReadMachineString(machine::kGlobal, "ODBC1");
  user = ReadMachineString(machine::kGlobal, "ODBC2");
  password = ReadMachineString(machine::kGlobal, "ODBC3");
  store_.DecryptValue(password);
}

CDlgODBC::TestResult CDlgODBC::TestConnection() const {
  const KestDbPtr database = store_.CreateDatabaseObject();
  if (!database) return TestResult::kNoObject;
  const bool connected = database->Connect(dataSource.c_str(), user.c_str(), password.c_str());
  // Runs after a failed connect too; the outcome is already held in connected.
  database->Close();
  return connected ? TestResult::kConnected : TestResult::kFailed;
}

void CDlgODBC::ShowTestResult(TestResult result) {
  switch (result) {
    case TestResult::kNoObject:
      prompter_.Message("Could not create ODBC Object...");
      return;
    case TestResult::kConnected:
      prompter_.Message("Connection successful");
      return;
    case TestResult::kFailed:
      prompter_.Message("Connection failed");
      return;
  }
}

bool CDlgODBC::OnOK() {
  // Encrypts a copy, so the password member stays plain and a second OK after a failure does not
  // encrypt it twice.
  std::string secret = password;
  if (!store_.EncryptValue(secret)) {
    prompter_.Message("The password cannot be stored: it is too long or holds a NUL character.");
    return false;
  }
  const bool saved = store_.UpdateConfig([&] {
    return store_.WriteInt(kGlobal, "odbc", useDatabase) &&
           store_.WriteInt(kGlobal, "ODBC4", noUsersAcrossDomains);
  });
  if (!saved) {
    prompter_.Message("The configuration could not be saved: " + store_.LastFileError());
    return false;
  }
  // The flags are already saved here, and texts written before a failing one stay written. The
  // first entry names the pair type for the whole list, which the bare braces after it could not
  // supply.
  for (const auto& [name, text] :
       {std::pair<std::string_view, const std::string&>{"ODBC1", dataSource},
        {"ODBC2", user},
        {"ODBC3", secret}}) {
    if (const int err = WriteMachineString(machine::kGlobal, name, text); err != 0) {
      prompter_.Message("The database settings could not be stored in the registry file.");
      return false;
    }
  }
  return true;
}

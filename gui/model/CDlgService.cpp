/*
 * Creates, updates and removes the server's service and shows its current state. OnInitDialog sets
 * the account, and Refresh follows an attempted change so that the buttons and the program line
 * match what the service layer reports. Closing saves the account name to the configuration and
 * then sets the machine's reload value.
 */
#include "gui/model/CDlgService.h"

#include <unistd.h>

#include "app/admin/CUService.h"
#include "gui/model/DialogPrompter.h"
#include "platform/AccountIdentity.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr uint32_t kAllAccess = 0xF01FF;
constexpr uint32_t kOwnProcess = 0x10;
constexpr uint32_t kNormalErrors = 1;

// The program line as a shell would quote it, for showing.
std::string Quoted(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    // Quoting keeps an argument with blanks recognisable: /opt/my app and -x show as "/opt/my app"
    // "-x".
    line += '"' + arg + '"';
  }
  return line;
}

}  // namespace

CDlgService::CDlgService(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service)
    : store_(store), prompter_(prompter), service_(service) {}

std::string CDlgService::InstallingAccount() {
  // Takes the effective user id, which can differ from the login account, for example root when
  // the program runs with raised rights.
  return platform::AccountName(::geteuid());
}

void CDlgService::OnInitDialog() {
  user = InstallingAccount();
  Refresh();
}

void CDlgService::Refresh() {
  const bool exists = service_.Exists(kServiceName) != 0;
  deleteEnabled = exists;
  createCaption = exists ? "Update Service" : "Create Service";
  programLine = Quoted(CRegFuncSrvr::GetServiceHostCommand());
}

void CDlgService::OnCreate() {
  // An empty text means the account is accepted; a refusal ends the call before any service is
  // created or changed.
  if (const std::string refusal = CUService::AccountRefusal(user); !refusal.empty()) {
    prompter_.Message(refusal);
    return;
  }
  (void)service_.SetCreateOptions(kAllAccess, kOwnProcess, CUService::kStartAutomatic,
                                  kNormalErrors);
  const std::vector<std::string> program = CRegFuncSrvr::GetServiceHostCommand();
  bool stored = false;
  // Asked again here instead of relying on the caption, as the service may have come or gone since
  // the last Refresh.
  if (service_.Exists(kServiceName) != 0) {
    const int result = service_.Reconfigure(true, kServiceName, program);
    stored = result == CUService::kDone;
    if (!stored) prompter_.Message("Error updating service - " + service_.LastErrorText());
  } else {
    // 2: the service layer refused and has said why.
    const int result = service_.Create(kServiceName, kServiceDisplayName, program, user);
    stored = result == CUService::kDone || result == CUService::kNoService;
    if (!stored) prompter_.Message("Error creating service");
  }
  if (stored) (void)WriteMachineString(machine::kGlobal, "exe", CRegFuncSrvr::GetModuleFilePath());
  Refresh();
}

void CDlgService::OnDelete() {
  prompter_.Message(service_.Remove(kServiceName) == CUService::kDone
                        ? "Service removed..."
                        : "Error removing service...");
  // Runs after a failed removal too, so the delete button stays enabled while the service still
  // exists.
  Refresh();
}

void CDlgService::OnClose() {
  // A failed save returns before the reload value is set, so no reload is requested for a change
  // that was not saved.
  const bool saved = store_.UpdateConfig([&] { return store_.WriteString(kGlobal, "user", user); });
  if (!saved) {
    prompter_.Message("The configuration could not be saved: " + store_.LastFileError());
    return;
  }
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
}

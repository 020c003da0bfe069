/*
 * Holds access rules as rows of a type and a text: opening splits the entries into rows, the edits
 * change the rows, and saving joins them back into entries. In shared mode the entries are read
 * from and written to the store, after which a machine value signals the reload; in per-user mode
 * they stay in `rules` for the opener. Selected row numbers index the current rows, so deleting
 * clears them.
 */
#include "gui/model/CDlgBanAllow.h"

#include <algorithm>
#include <cstdlib>

#include "app/service/CserverApp.h"
#include "gui/model/DialogPrompter.h"
#include "store/AccessRules.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kRuleList = "Access";

}  // namespace

CDlgBanAllow::CDlgBanAllow(CRegFuncSrvr& store, DialogPrompter& prompter, Reloader reloader)
    : store_(store), prompter_(prompter), reloader_(std::move(reloader)) {}

void CDlgBanAllow::OnInitDialog() {
  if (perUser == 0) rules = store_.ReadStringList(kRuleList);
  rows_.clear();
  for (const std::string& entry : rules) {
    const size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    rows_.push_back({std::atoi(entry.substr(0, comma).c_str()), entry.substr(comma + 1)});
  }
  selected_.clear();
}

void CDlgBanAllow::SetSelection(std::vector<int> rows) {
  std::erase_if(rows, [&](int row) { return row < 0 || row >= static_cast<int>(rows_.size()); });
  std::sort(rows.begin(), rows.end());
  selected_ = std::move(rows);
  // With no row or several rows selected, the rule text and mode keep their last values.
  if (selected_.size() != 1) return;
  ruleText = rows_[selected_.front()].text;
  mode = rows_[selected_.front()].type;
}

bool CDlgBanAllow::CheckRuleText() {
  if (IsValidRuleAddress(mode, ruleText)) return true;
  prompter_.Message("Not a valid rule: " + ruleText);
  return false;
}

bool CDlgBanAllow::OnAdd() {
  if (!CheckRuleText()) return false;
  rows_.push_back({mode, ruleText});
  return true;
}

bool CDlgBanAllow::OnUpdate() {
  if (!CanUpdate() || !CheckRuleText()) return false;
  rows_[selected_.front()] = {mode, ruleText};
  return true;
}

void CDlgBanAllow::OnDelete() {
  // The selection is sorted ascending, so going backwards erases the highest row first: with 1 and
  // 3 selected, 3 goes while 1 still names its row.
  for (auto row = selected_.rbegin(); row != selected_.rend(); ++row)
    rows_.erase(rows_.begin() + *row);
  selected_.clear();
}

void CDlgBanAllow::DeleteAll() {
  rows_.clear();
  selected_.clear();
}

bool CDlgBanAllow::AddRule(std::string_view text) {
  if (!IsValidRuleAddress(mode, text)) return false;
  rows_.push_back({mode, std::string(text)});
  return true;
}

bool CDlgBanAllow::SaveRules() {
  rules.clear();
  for (const AccessRuleRow& row : rows_) rules.push_back(std::to_string(row.type) + ',' + row.text);
  if (perUser != 0) return true;
  if (store_.WriteStringList(rules, kRuleList) && store_.SaveConfig()) return true;
  prompter_.Message("The rules could not be saved: " + store_.LastFileError());
  return false;
}

bool CDlgBanAllow::OnOK() {
  if (!SaveRules()) return false;
  if (perUser == 0) (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  return true;
}

void CDlgBanAllow::OnReload() {
  // Nothing is signalled unless the rules were saved, so the servers do not reload for a change
  // that failed.
  if (!CanReload() || !SaveRules()) return;
  // "udrl" before "dbr": the service reloads the rules with the configuration "dbr" brings.
  if (reloader_.serviceRuns && reloader_.serviceRuns())
    (void)WriteMachineDword(machine::kGlobal, machine::kUserReload, 1);
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  if (reloader_.reloadInProcess) reloader_.reloadInProcess();
}

CDlgBanAllow::Reloader CDlgBanAllow::ServersOf(CserverApp& app) {
  // The lambdas keep a reference to the application, which must outlive the reloader.
  Reloader reloader;
  reloader.serviceRuns = [&app] {
    return app.Service().Exists(kServiceName) != 0 &&
           IsRunningState(app.Service().GetState(kServiceName));
  };
  reloader.reloadInProcess = [&app] {
    if (!app.Slots().empty()) app.ReloadAllAccessRules();
  };
  return reloader;
}

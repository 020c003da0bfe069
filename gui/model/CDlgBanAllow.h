#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CRegFuncSrvr;
class CserverApp;
class DialogPrompter;

// One rule row: its list (0 allow, 1 deny) and its address part.
struct AccessRuleRow {
  int type = 1;
  std::string text;

  bool operator==(const AccessRuleRow&) const = default;
};

// The access rules ("Access rules"): the rules shared by all domains (the store's list "Access"),
// or, in per-user mode, one user's own rules, which the opener takes from `rules` after OK.
// Add, Update and Import take only texts the servers read as meant.
class CDlgBanAllow {
public:
  static constexpr int kAllow = 0;
  static constexpr int kDeny = 1;
  static constexpr const char* kHelpText =
      "nnn.nnn.nnn.nnn - Exact IP match\n"
      "nnn...-nnn...\t - IP range to ban\n"
      "nnn.*.*.*\t - match any ip with nnn.etc\n"
      "host.name\t - allow a host by its name\n";

  // How Reload reaches the running servers: whether the service runs (it is then told by
  // "udrl" and "dbr"), and the reload of the servers in this process.
  struct Reloader {
    std::function<bool()> serviceRuns;
    std::function<void()> reloadInProcess;
  };
  // The servers of the application: its service and its domain slots.
  [[nodiscard]] static Reloader ServersOf(CserverApp& app);

  // Without a reloader (per-user mode) Reload is off.
  CDlgBanAllow(CRegFuncSrvr& store, DialogPrompter& prompter, Reloader reloader = {});

  // The rows of the entries: every entry with a comma, split at its first one.
  void OnInitDialog();
  [[nodiscard]] const std::vector<AccessRuleRow>& Rows() const { return rows_; }
  // A click in the list: with exactly one row, its text and type become the rule text and mode.
  void SetSelection(std::vector<int> rows);
  [[nodiscard]] const std::vector<int>& Selection() const { return selected_; }
  [[nodiscard]] bool CanUpdate() const { return selected_.size() == 1; }
  [[nodiscard]] bool CanDelete() const { return !selected_.empty(); }

  // False, after "Not a valid rule: %s", when the rule text is refused.
  bool OnAdd();
  bool OnUpdate();
  void OnDelete();
  // "Delete all" of the other options.
  void DeleteAll();
  // Appends a row of the mode when the text is a valid rule; false otherwise (no message).
  bool AddRule(std::string_view text);
  // Rebuilds the entries from the rows; the shared rules are stored, saved and signalled ("dbr").
  // False, after a message, when they could not be stored.
  [[nodiscard]] bool OnOK();
  // Stores the rules and makes the servers reload them; the dialog stays open. Not in per-user
  // mode, whose rules the servers read at each login.
  void OnReload();
  [[nodiscard]] bool CanReload() const {
    return perUser == 0 && (reloader_.serviceRuns || reloader_.reloadInProcess);
  }

  int mode = kDeny;
  int perUser = 0;
  // In per-user mode the opener fills it before OnInitDialog.
  std::vector<std::string> rules;
  std::string ruleText;

private:
  [[nodiscard]] bool CheckRuleText();
  // Rebuilds the entries; unless in per-user mode also stores and saves them.
  [[nodiscard]] bool SaveRules();

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  Reloader reloader_;
  std::vector<AccessRuleRow> rows_;
  std::vector<int> selected_;
};

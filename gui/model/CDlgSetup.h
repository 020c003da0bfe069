#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/model/ListRows.h"

class CRegFuncSrvr;
class CSUser;
class DialogPrompter;
struct CSDomain;

// The Setup window: the domains and the users of the selected domain, with New, Edit, Delete and
// Copy for each. Every change is saved when it is made; closing the window in any way saves the
// configuration, sets "dbr" and asks for a configuration backup.
class CDlgSetup {
public:
  static constexpr size_t kColumns = 4;
  static constexpr int32_t kFirstDomainCount = 1000000000;
  static constexpr int32_t kFirstNewUserCount = 10000000;
  static constexpr int32_t kFirstCopyCount = 1000000000;
  static constexpr size_t kMaxHomeChars = 259;

  // Runs the domain dialog on a record; true when it ended with OK.
  using DomainEditor = std::function<bool(CSDomain& domain)>;
  // Runs the user dialog on a record (`isNew` for a new user); true when it ended with OK.
  using UserEditor = std::function<bool(CSUser& user, bool isNew)>;

  CDlgSetup(CRegFuncSrvr& store, DialogPrompter& prompter, std::function<void()> backupConfig);

  // Without a domain editor the domain's New and Edit do nothing (their buttons are disabled).
  void SetDomainEditor(DomainEditor editor) { domainEditor_ = std::move(editor); }
  void SetUserEditor(UserEditor editor) { userEditor_ = std::move(editor); }
  [[nodiscard]] bool HasDomainEditor() const { return static_cast<bool>(domainEditor_); }

  // Lists every domain that loads; no domain is selected.
  void OnInitDialog();

  [[nodiscard]] const std::vector<ListRow>& DomainRows() const { return domainRows_; }
  [[nodiscard]] const std::vector<ListRow>& UserRows() const { return userRows_; }
  [[nodiscard]] int SelectedDomainRow() const { return selectedDomain_; }
  [[nodiscard]] const std::vector<int>& SelectedUserRows() const { return selectedUsers_; }
  // -1 for none; refills the user list.
  void SelectDomain(int row);
  void SelectUsers(std::vector<int> rows);

  [[nodiscard]] bool UserListEnabled() const { return selectedDomain_ >= 0; }
  [[nodiscard]] bool CanNewUser() const { return UserListEnabled(); }
  [[nodiscard]] bool CanChangeUsers() const { return UserListEnabled() && !selectedUsers_.empty(); }
  [[nodiscard]] std::string UsersLabel() const;
  [[nodiscard]] std::string TotalUsersLabel() const;

  void OnDomainNew();
  void OnDomainEdit();
  void OnDomainDelete();
  void OnDomainCopy();
  void OnUserNew();
  void OnUserEdit();
  void OnUserDelete();
  void OnUserCopy();

  // A click on a column header: sorts by it, the next click the other way.
  void SortDomains(size_t column);
  void SortUsers(size_t column);

  void OnClose();

  [[nodiscard]] static ColumnOrder DomainColumnOrder(size_t column);
  [[nodiscard]] static ColumnOrder UserColumnOrder(size_t column);

private:
  [[nodiscard]] uint32_t SelectedDomainId() const;
  [[nodiscard]] static ListRow DomainRow(const CSDomain& domain);
  [[nodiscard]] static ListRow UserRow(const CSUser& user);
  void FillUsers();
  void RefreshTotal();
  // Runs `edit` under the store's update lock and saves; sets "dbr" when done, else shows why
  // (`refusal` when `edit` failed).
  bool Commit(const std::function<bool()>& edit, std::string_view refusal);
  // The stored domain counter, or the first one.
  [[nodiscard]] int32_t DomainCount();
  // The home folder and its rule of a new user; false (after a message) when none can be made.
  bool PrepareHome(const CSDomain& domain, CSUser& user);

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  std::function<void()> backupConfig_;
  DomainEditor domainEditor_;
  UserEditor userEditor_;
  std::vector<ListRow> domainRows_;
  std::vector<ListRow> userRows_;
  int selectedDomain_ = -1;
  std::vector<int> selectedUsers_;
  long totalUsers_ = 0;
  std::array<bool, kColumns> domainSortFlags_{};
  std::array<bool, kColumns> userSortFlags_{};
};

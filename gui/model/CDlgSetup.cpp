/*
 * Mirrors the store's domains and the selected domain's users as list rows and turns each button
 * into a store change. A handler finds its record by the row's id, lets an injected editor or the
 * prompter decide, and touches the rows only after the change went through. Domain handlers save
 * through Commit, user handlers through UserAdmin. Selections are row positions, so code that
 * sorts, refills or removes rows has to set them anew.
 */
#include "gui/model/CDlgSetup.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "gui/model/StoreChange.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"
#include "store/UserAdmin.h"
#include "text/PathHelpers.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kDomainCount = "DmnCnt";
constexpr std::string_view kDomainRefused =
    "The domain could not be saved: a text holds a character the configuration file cannot keep.";

int32_t Now() {
  return static_cast<int32_t>(std::time(nullptr));
}

}  // namespace

CDlgSetup::CDlgSetup(CRegFuncSrvr& store, DialogPrompter& prompter,
                     std::function<void()> backupConfig)
    : store_(store), prompter_(prompter), backupConfig_(std::move(backupConfig)) {}

ColumnOrder CDlgSetup::DomainColumnOrder(size_t) {
  return ColumnOrder::kText;
}

ColumnOrder CDlgSetup::UserColumnOrder(size_t column) {
  // Columns 1 and 3 are the created and last login dates; UserRow keeps their raw values in
  // `times` at the same indexes.
  return column == 1 || column == 3 ? ColumnOrder::kDate : ColumnOrder::kText;
}

void CDlgSetup::OnInitDialog() {
  domainRows_.clear();
  for (const long id : store_.RecordIds("Domains")) {
    CSDomain domain;
    // The id goes in first: the record is all LoadDomain gets to tell which domain to read.
    domain.id = static_cast<uint32_t>(id);
    if (store_.LoadDomain(domain)) domainRows_.push_back(DomainRow(domain));
  }
  // The old selection pointed into the rows just replaced, so it is dropped together with its user
  // list.
  SelectDomain(-1);
  RefreshTotal();
}

ListRow CDlgSetup::DomainRow(const CSDomain& domain) {
  ListRow row;
  row.id = static_cast<long>(domain.id);
  // Indexing does not grow `texts`, so all columns must exist before the first is written.
  row.texts.assign(kColumns, {});
  row.texts[0] = domain.name;
  SetDomainRowTexts(row, domain);
  return row;
}

ListRow CDlgSetup::UserRow(const CSUser& user) {
  ListRow row;
  row.id = user.id;
  // `texts` and `times` run in parallel by column. A last login of 0 gives an empty text instead
  // of a date.
  row.texts = {user.name, FormatListDate(user.created), user.disabled != 0 ? "Disabled" : "Enabled",
               user.lastLogin != 0 ? FormatListDate(user.lastLogin) : ""};
  row.times = {0, user.created, 0, user.lastLogin};
  return row;
}

uint32_t CDlgSetup::SelectedDomainId() const {
  // 0 stands for no domain; new domains get ids above kFirstDomainCount, so none of them collides
  // with it.
  return selectedDomain_ >= 0 ? static_cast<uint32_t>(domainRows_[selectedDomain_].id) : 0;
}

void CDlgSetup::SelectDomain(int row) {
  // An out-of-range row becomes -1. The other methods rely on this: they test only for a negative
  // value before indexing `domainRows_`.
  selectedDomain_ = row >= 0 && row < static_cast<int>(domainRows_.size()) ? row : -1;
  FillUsers();
}

void CDlgSetup::SelectUsers(std::vector<int> rows) {
  // Positions outside the list are dropped here, so the handlers index `userRows_` without a check
  // of their own.
  std::erase_if(rows,
                [&](int row) { return row < 0 || row >= static_cast<int>(userRows_.size()); });
  // Ascending order makes front() the topmost row, which OnUserEdit edits and OnUserDelete selects
  // again.
  std::sort(rows.begin(), rows.end());
  selectedUsers_ = std::move(rows);
}

void CDlgSetup::FillUsers() {
  userRows_.clear();
  selectedUsers_.clear();
  if (selectedDomain_ < 0) return;
  const uint32_t domainId = SelectedDomainId();
  for (const long id : store_.UserIds(domainId)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId);
    // A user that does not load, or whose record comes back with domain 0, gets no row.
    if (!store_.LoadUser(user) || user.domainId == 0) continue;
    // Listing is not read-only: an expired user is removed from the store here and left out of the
    // list.
    if (store_.RemoveIfExpired(user)) continue;
    userRows_.push_back(UserRow(user));
  }
}

void CDlgSetup::RefreshTotal() {
  // The count is kept in a member for the label, so handlers that add or remove users have to call
  // this.
  totalUsers_ = store_.CountAllUsers();
}

std::string CDlgSetup::UsersLabel() const {
  return "Users (" + std::to_string(userRows_.size()) + ")";
}

std::string CDlgSetup::TotalUsersLabel() const {
  return "Total users (" + std::to_string(totalUsers_) + ")";
}

bool CDlgSetup::Commit(const std::function<bool()>& edit, std::string_view refusal) {
  // The reload flag below is set only after a successful save, so whoever reacts to it finds the
  // change already stored. The flag's own result is ignored, because the change itself is kept
  // either way.
  if (!SaveStoreChange(store_, prompter_, edit, refusal)) return false;
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  return true;
}

int32_t CDlgSetup::DomainCount() {
  const int32_t stored = store_.ReadInt(kGlobal, kDomainCount, 0);
  // A missing counter and a stored 0 both give 1000000000, so the first domain gets id 1000000001,
  // which then becomes the stored counter; the next one gets 1000000002.
  return stored != 0 ? stored : kFirstDomainCount;
}

void CDlgSetup::OnDomainNew() {
  if (!domainEditor_) return;
  CSDomain domain;
  domain.Init();
  // The id is settled before the dialog opens because the dialog may already store data under it.
  domain.id = static_cast<uint32_t>(DomainCount()) + 1;
  if (!domainEditor_(domain)) {
    // Only what the dialog stored under an id no other process has handed out meanwhile.
    (void)store_.UpdateConfig([&] {
      // A counter that has reached this id means that another process has saved a domain under it;
      // the && then skips the deletion.
      return DomainCount() < static_cast<int32_t>(domain.id) && store_.DeleteDomain(domain.id);
    });
    return;
  }
  domain.created = Now();
  const bool saved = Commit(
      [&] {
        // Counter and record are written in one edit, the counter first; if that write fails,
        // SaveDomain is not run and Commit shows the refusal.
        return store_.WriteInt(kGlobal, kDomainCount, static_cast<int32_t>(domain.id)) &&
               store_.SaveDomain(domain);
      },
      kDomainRefused);
  if (saved) domainRows_.push_back(DomainRow(domain));
}

void CDlgSetup::OnDomainEdit() {
  if (selectedDomain_ < 0 || !domainEditor_) return;
  CSDomain domain;
  domain.id = SelectedDomainId();
  // The record is loaded afresh, since the row holds only display texts. A failed load or a
  // cancelled dialog changes nothing.
  if (!store_.LoadDomain(domain) || !domainEditor_(domain)) return;
  if (Commit([&] { return store_.SaveDomain(domain); }, kDomainRefused)) {
    domainRows_[selectedDomain_] = DomainRow(domain);
  }
}

void CDlgSetup::OnDomainDelete() {
  if (selectedDomain_ < 0) return;
  if (!prompter_.AskYesNo("Delete domain and associated users?\n\n(Please backup your config.dat "
                          "before proceeding)",
                          "Delete domain")) {
    return;
  }
  const uint32_t domainId = SelectedDomainId();
  const bool deleted = Commit(
      [&] {
        // With the database on, the users are deleted one by one before their domain. Their
        // results are ignored; DeleteDomain alone decides whether the edit succeeded.
        if (store_.DatabaseOn()) {
          for (const long id : store_.UserIds(domainId)) {
            CSUser user;
            user.id = static_cast<int32_t>(id);
            user.domainId = static_cast<int32_t>(domainId);
            (void)store_.DeleteUser(user);
          }
        }
        return store_.DeleteDomain(domainId);
      },
      "The domain could not be deleted.");
  if (!deleted) return;
  // The row must go before SelectDomain(-1), which overwrites the index used here.
  domainRows_.erase(domainRows_.begin() + selectedDomain_);
  SelectDomain(-1);
  RefreshTotal();
}

void CDlgSetup::OnDomainCopy() {
  if (selectedDomain_ < 0) return;
  CSDomain domain;
  domain.id = SelectedDomainId();
  if (!store_.LoadDomain(domain)) return;
  const bool saved = Commit(
      [&] {
        // Unlike in OnDomainNew, no dialog needs the id beforehand, so it is taken inside the
        // edit, under the update lock, and two processes cannot draw the same number. `domain` is
        // captured by reference, so the new row below shows the new id and date.
        domain.id = static_cast<uint32_t>(DomainCount()) + 1;
        domain.created = Now();
        return store_.WriteInt(kGlobal, kDomainCount, static_cast<int32_t>(domain.id)) &&
               store_.SaveDomain(domain);
      },
      kDomainRefused);
  if (saved) domainRows_.push_back(DomainRow(domain));
}

// A home that was typed in is kept and gets a default rule only when the user has no rule yet. An
// empty one is derived from the domain: base folder "/srv/ftp" and user "guest" give
// "/srv/ftp/guest/". `user` is changed only after the derived path passed its check.
bool CDlgSetup::PrepareHome(const CSDomain& domain, CSUser& user) {
  if (!user.home.empty()) {
    if (user.PermissionCount() == 0) (void)user.SetPermission(user.home, UserAdmin::kDefaultRights);
    return true;
  }
  if (domain.baseFolder.empty()) {
    prompter_.Message("The domain has no base directory: give the user a home directory.");
    return false;
  }
  const std::string home = NormalizeDirPathStr(domain.baseFolder) + user.name + "/";
  if (const std::string error = CheckFieldText("Home directory", home, kMaxHomeChars);
      !error.empty()) {
    prompter_.Message(error);
    return false;
  }
  user.home = home;
  (void)user.SetPermission(home, UserAdmin::kDefaultRights);
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as missing and
  // leads to the question below.
  if (std::filesystem::exists(home, ec)) return true;
  if (prompter_.AskYesNo("Current user's home directory (" + home + ") does not exist, create?",
                         "")) {
    // create_directory makes only the last level. It also returns false, with `ec` clear, when the
    // folder exists by now, so only a set `ec` is reported.
    if (!std::filesystem::create_directory(home, ec) && ec) {
      prompter_.Message("The folder " + home + " could not be made: " + ec.message());
    }
  }
  // Declining the folder or failing to make it does not stop the new user; the home and its rule
  // are already set.
  return true;
}

void CDlgSetup::OnUserNew() {
  if (selectedDomain_ < 0 || !userEditor_) return;
  CSDomain domain;
  domain.id = SelectedDomainId();
  if (!store_.LoadDomain(domain)) return;
  CSUser user;
  user.domainId = static_cast<int32_t>(domain.id);
  // PrepareHome has to run after the editor, since it builds the path from the name entered there.
  if (!userEditor_(user, true) || !PrepareHome(domain, user)) return;
  const AdminResult result = UserAdmin(store_).AddUser(user, kFirstNewUserCount, true);
  if (!result.Done()) {
    prompter_.Message(result.message);
    return;
  }
  userRows_.push_back(UserRow(user));
  RefreshTotal();
}

void CDlgSetup::OnUserEdit() {
  if (!CanChangeUsers() || !userEditor_) return;
  // With several users selected, only the topmost one is edited.
  const int row = selectedUsers_.front();
  CSUser user;
  user.id = static_cast<int32_t>(userRows_[row].id);
  user.domainId = static_cast<int32_t>(SelectedDomainId());
  if (!store_.LoadUser(user) || !userEditor_(user, false)) return;
  const AdminResult result = UserAdmin(store_).SaveUser(user);
  if (!result.Done()) {
    prompter_.Message(result.message);
    return;
  }
  userRows_[row] = UserRow(user);
}

void CDlgSetup::OnUserDelete() {
  if (!CanChangeUsers()) return;
  if (store_.ReadInt(kGlobal, "askdu", 0) != 1) {
    // Three answers are possible: no value cancels, false deletes and asks again next time, true
    // deletes and stores "askdu" as 1. Failing to store the answer does not stop the deletion.
    const std::optional<bool> dontAsk = prompter_.AskDontAskAgain("Delete selected user(s)?");
    if (!dontAsk) return;
    if (*dontAsk)
      (void)Commit([&] { return store_.WriteInt(kGlobal, "askdu", 1); },
                   "The answer could not be kept.");
  }
  // FillUsers clears the selection, so the topmost position is remembered for the end. With rows 0
  // to 4 in store order and 2 and 3 deleted, position 2 then holds the former row 4.
  const int first = selectedUsers_.front();
  UserAdmin admin(store_);
  bool any = false;
  // The positions refer to the present rows, so the list is refilled only after the loop. One
  // user's failure is shown and the others are still tried.
  for (const int row : selectedUsers_) {
    CSUser user;
    user.id = static_cast<int32_t>(userRows_[row].id);
    user.domainId = static_cast<int32_t>(SelectedDomainId());
    const AdminResult result = admin.DeleteUser(user);
    if (!result.Done()) prompter_.Message(result.message);
    any = any || result.Done();
  }
  if (!any) return;
  RefreshTotal();
  FillUsers();
  if (first < static_cast<int>(userRows_.size())) SelectUsers({first});
}

void CDlgSetup::OnUserCopy() {
  if (!CanChangeUsers()) return;
  UserAdmin admin(store_);
  const std::vector<int> rows = selectedUsers_;
  for (const int row : rows) {
    CSUser user;
    user.id = static_cast<int32_t>(userRows_[row].id);
    user.domainId = static_cast<int32_t>(SelectedDomainId());
    if (!store_.LoadUser(user)) continue;
    const AdminResult result = admin.AddUser(user, kFirstCopyCount, false);
    if (!result.Done()) {
      prompter_.Message(result.message);
      continue;
    }
    // Copies go to the end, so the positions still to be visited stay valid.
    userRows_.push_back(UserRow(user));
  }
  RefreshTotal();
}

void CDlgSetup::SortDomains(size_t column) {
  if (column >= kColumns) return;
  // Sorting moves the rows, so the selection is carried over by id and looked up again afterwards.
  const long selected = selectedDomain_ >= 0 ? domainRows_[selectedDomain_].id : 0;
  SortRows(domainRows_, column, DomainColumnOrder(column), domainSortFlags_[column]);
  // Each column keeps its own direction for the next click, whichever column was sorted in
  // between.
  domainSortFlags_[column] = !domainSortFlags_[column];
  const auto found = std::find_if(domainRows_.begin(), domainRows_.end(),
                                  [&](const ListRow& row) { return row.id == selected; });
  selectedDomain_ = selected != 0 ? static_cast<int>(found - domainRows_.begin()) : -1;
}

void CDlgSetup::SortUsers(size_t column) {
  if (column >= kColumns) return;
  std::vector<long> selected;
  for (const int row : selectedUsers_) selected.push_back(userRows_[row].id);
  SortRows(userRows_, column, UserColumnOrder(column), userSortFlags_[column]);
  userSortFlags_[column] = !userSortFlags_[column];
  std::vector<int> rows;
  // Walking the rows from the top keeps `selectedUsers_` ascending, as SelectUsers leaves it.
  for (int row = 0; row < static_cast<int>(userRows_.size()); ++row) {
    if (std::find(selected.begin(), selected.end(), userRows_[row].id) != selected.end())
      rows.push_back(row);
  }
  selectedUsers_ = rows;
}

void CDlgSetup::OnClose() {
  // A failed save is shown but does not stop the closing: the reload flag and the backup follow in
  // either case.
  if (!store_.SaveConfig()) {
    prompter_.Message("The configuration could not be saved: " + store_.LastFileError());
  }
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  if (backupConfig_) backupConfig_();
}

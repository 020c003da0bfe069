/*
 * Fills a list with the users of one domain that load from the store, sorted by name, and copies
 * the chosen row's id and name into the results.
 */
#include "gui/model/CDlgPickUser.h"

#include <algorithm>

#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

void CDlgPickUser::OnInitDialog() {
  rows_.clear();
  CSDomain domain;
  domain.id = domainId_;
  if (domainId_ == 0 || !store_.LoadDomain(domain)) return;
  for (const long id : store_.UserIds(domainId_)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId_);
    if (store_.LoadUser(user)) rows_.push_back({id, {user.name}, {}});
  }
  // Names compare byte by byte, so "Zoe" comes before "adam"; equal names keep the store's order.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const ListRow& a, const ListRow& b) { return a.texts[0] < b.texts[0]; });
}

void CDlgPickUser::OnOK(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  chosenId = static_cast<int32_t>(rows_[row].id);
  chosenName = rows_[row].texts[0];
}

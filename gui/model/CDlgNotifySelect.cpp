/*
 * Lists the notifications and turns the selected row into its id. OnSetup reads the rows again
 * after the editor has run and drops the selection, as old indexes may no longer fit.
 */
#include "gui/model/CDlgNotifySelect.h"

#include "gui/model/CDlgNotifications.h"

CDlgNotifySelect::CDlgNotifySelect(CRegFuncSrvr& store, SetupRunner setup)
    : store_(store), setup_(std::move(setup)) {}

void CDlgNotifySelect::OnInitDialog() {
  rows_ = CDlgNotifications::LoadRows(store_);
  selected_ = -1;
}

void CDlgNotifySelect::Select(int row) {
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

void CDlgNotifySelect::OnSelect() {
  chosenId = selected_ < 0 ? 0 : static_cast<int32_t>(rows_[selected_].id);
}

void CDlgNotifySelect::OnSetup() {
  if (!setup_) return;
  setup_();
  OnInitDialog();
}

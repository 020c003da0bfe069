#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/model/ListRows.h"

class CRegFuncSrvr;

// The user picker ("Select user..."): the users of one domain, from the user database when it is
// on, sorted by name.
class CDlgPickUser {
public:
  CDlgPickUser(CRegFuncSrvr& store, uint32_t domainId) : store_(store), domainId_(domainId) {}

  void OnInitDialog();
  [[nodiscard]] const std::vector<ListRow>& Rows() const { return rows_; }
  // OK with row `row` selected (-1: none, the results stay).
  void OnOK(int row);

  int32_t chosenId = 0;
  std::string chosenName;

private:
  CRegFuncSrvr& store_;
  uint32_t domainId_;
  std::vector<ListRow> rows_;
};

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/CSBase.h"

// A named set of folder rules that users can share, kept in Groups\<G1> with its entries in
// Groups\<G1>\Perms. Comments give the stored value names.
class CSGroup : public CSBase {
public:
  CSGroup() = default;
  ~CSGroup() override = default;
  CSGroup(const CSGroup&) = default;
  CSGroup& operator=(const CSGroup&) = default;

  void SetName(std::string_view text) { name = text; }
  void SetDescription(std::string_view text) { description = text; }

  int32_t id = 0;           // G1: also the last part of the section name
  int32_t g2 = 0;           // G2: kept unchanged
  int32_t g5 = 0;           // G5: kept unchanged
  std::string name;         // G3
  std::string description;  // G4
};

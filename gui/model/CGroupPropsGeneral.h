#pragma once

#include <string>

class CSGroup;

// The General page of the group dialog: its name and description.
class CGroupPropsGeneral {
public:
  static constexpr size_t kMaxTextChars = 4095;

  void Load(const CSGroup& group);
  [[nodiscard]] std::string Check() const;
  void Save(CSGroup& group) const;

  std::string name;
  std::string description;
};

#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CSBase;
class DialogPrompter;

// The Permissions page of the user and the group dialog: the record's folder rules as rows of a
// folder and its nine-letter rights text, and the nine boxes of the selected row.
class CUserPropsPerms {
public:
  // The rights letters by position; "-" where a right is not given.
  static constexpr std::string_view kLetters = "RWADELCRI";
  static constexpr size_t kRights = 9;
  // Rows the list takes: the record's rule list holds 200 and one place stays free.
  static constexpr size_t kMaxRows = 199;
  static constexpr size_t kMaxFolderChars = 4095;

  struct Row {
    std::string folder;
    std::string rights;
  };

  // With `forGroup` the page edits a group, which has no "Allow file duplication".
  explicit CUserPropsPerms(bool forGroup) : forGroup_(forGroup) {}

  // The rules split at their last comma (a folder may hold commas); `copyAllowed` is "dupcpy".
  void Load(const CSBase& record, int copyAllowed);
  [[nodiscard]] std::string Check() const;
  // Replaces the record's rules by the rows with a folder, in list order.
  void Save(CSBase& record) const;

  [[nodiscard]] bool ForGroup() const { return forGroup_; }
  [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
  [[nodiscard]] int Selected() const { return selected_; }
  // Selects a row (-1 for none) and sets the boxes from its rights.
  void Select(int row);
  [[nodiscard]] const std::array<int, kRights>& Boxes() const { return boxes_; }
  // A click on box `position`: the selected row's rights are rewritten from all nine boxes.
  void SetBox(size_t position, bool checked);
  // Add: the manual folder when given, else a folder chosen through `prompter`; the rights from
  // the boxes. "Max permissions reached..." when the list is full.
  void OnAdd(std::string_view manualFolder, DialogPrompter& prompter);
  void OnDelete();
  [[nodiscard]] std::string RightsFromBoxes() const;

  int copyAllowed = 0;

private:
  bool forGroup_;
  std::vector<Row> rows_;
  int selected_ = -1;
  std::array<int, kRights> boxes_{};
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CSDomain;

// One row of a dialog's list: the record id (the item data), a text per column and, for date
// columns, the stored time the text shows (seconds since 1970; 0 for an empty cell).
struct ListRow {
  long id = 0;
  std::vector<std::string> texts;
  std::vector<int64_t> times;
};

// How a column sorts: its texts byte by byte, or its stored times.
enum class ColumnOrder { kText, kDate };

// A stored time in local time as "%B %d, %Y" ("March 05, 2026"), or in another strftime form.
[[nodiscard]] std::string FormatListDate(int64_t seconds, const char* format = "%B %d, %Y");

// Sets columns 1 to 3 of a domain row: address ("D2"), creation date ("D5") and status
// ("Disabled" when "D4" is 1, else "Enabled"). Column 0 and the id are the caller's.
void SetDomainRowTexts(ListRow& row, const CSDomain& domain);

// Sorts by `column`. Texts (at most 255 characters compared): descending with `flag` false,
// ascending with true. Dates: older first with `flag` false, newer first with true.
void SortRows(std::vector<ListRow>& rows, size_t column, ColumnOrder order, bool flag);

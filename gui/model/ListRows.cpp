/*
 * Builds and orders the rows of the dialogs' lists. A date cell keeps its time beside its text, so
 * that sorting follows the time and not the month's name.
 */
#include "gui/model/ListRows.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "records/CSDomain.h"

namespace {

constexpr size_t kSortedChars = 255;

}  // namespace

std::string FormatListDate(int64_t seconds, const char* format) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time that cannot be converted gives an empty cell.
  if (localtime_r(&when, &local) == nullptr) return {};
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

void SetDomainRowTexts(ListRow& row, const CSDomain& domain) {
  // Only grows the row, so further columns survive; `times` is then sized to match `texts`.
  row.texts.resize(std::max<size_t>(row.texts.size(), 4));
  row.times.resize(row.texts.size());
  row.texts[1] = domain.address;
  row.texts[2] = FormatListDate(domain.created);
  row.times[2] = domain.created;
  row.texts[3] = domain.disabled == 1 ? "Disabled" : "Enabled";
}

void SortRows(std::vector<ListRow>& rows, size_t column, ColumnOrder order, bool flag) {
  // The sort is stable, so rows with equal cells keep their previous order. A missing cell counts
  // as time 0 or empty text.
  std::stable_sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
    if (order == ColumnOrder::kDate) {
      const int64_t left = column < a.times.size() ? a.times[column] : 0;
      const int64_t right = column < b.times.size() ? b.times[column] : 0;
      return flag ? left > right : left < right;
    }
    const std::string_view left =
        column < a.texts.size() ? std::string_view(a.texts[column]).substr(0, kSortedChars) : "";
    const std::string_view right =
        column < b.texts.size() ? std::string_view(b.texts[column]).substr(0, kSortedChars) : "";
    // The flag works the other way round than for dates: true puts "a" before "b" but the newer
    // date first.
    return flag ? left < right : left > right;
  });
}

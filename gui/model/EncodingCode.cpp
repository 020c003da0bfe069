/*
 * Converts between a stored encoding code and a combo box that holds either a list entry or a
 * typed number.
 */
#include "gui/model/EncodingCode.h"

#include <cstdint>

#include "gui/model/FieldText.h"

namespace {

constexpr const char* kEntries[] = {"None (ansi)", "UTF8", "UTF8-ACP", "Unicode-ACP", "ACP-UTF8"};
constexpr int32_t kLastNamedCode = 10;

}  // namespace

std::span<const char* const> EncodingEntries() {
  return kEntries;
}

EncodingChoice ShowEncoding(int32_t code) {
  if (code >= 1 && code <= 4) return {kEntries[code], code};
  if (code >= 0 && code <= kLastNamedCode) return {};
  // 1252 shows as the text "1252" with no entry selected.
  return {std::to_string(code), -1};
}

int32_t TakeEncoding(const EncodingChoice& choice, int32_t code) {
  // The text wins only above 10: "7" without a selected entry leaves `code` as it was.
  const std::optional<int64_t> number = ParseNumberText(choice.text, false, 0, INT32_MAX);
  if (!choice.text.empty() && number && *number > kLastNamedCode)
    return static_cast<int32_t>(*number);
  if (choice.entry >= 0 && choice.entry <= 4) return choice.entry;
  return code;
}

/*
 * Converts between the numbers of a domain record and the text of dialog boxes, and builds the
 * messages for text that does not fit. Checking and converting are separate steps: BoxNumber and
 * StorePortText report no error, so the matching check has to come first.
 */
#include "gui/model/CDlgDomainFields.h"

#include <optional>

#include "gui/model/FieldText.h"

std::string CheckNumberBox(std::string_view field, std::string_view text, int64_t minimum,
                           int64_t maximum, bool negative) {
  return ParseNumberText(text, negative, minimum, maximum) ? std::string() : NumberMessage(field);
}

int32_t BoxNumber(std::string_view text) {
  // The full int32_t range is accepted here because a box's own limits belong to CheckNumberBox.
  return static_cast<int32_t>(ParseNumberText(text, true, INT32_MIN, INT32_MAX).value_or(0));
}

std::string BoxText(int32_t value, bool emptyForZero) {
  return value == 0 && emptyForZero ? std::string() : std::to_string(value);
}

std::string CheckPortText(std::string_view field, std::string_view text) {
  const std::string message = "\"" + std::string(field) +
                              "\" must be one port (1-65535) or a comma list of at most " +
                              std::to_string(kMaxListPorts) + " ports.";
  size_t ports = 0;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma the length is npos, which takes the rest: "21,990" gives "21", then
    // "990".
    const std::string_view port =
        text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // Empty parts fail, so "", "21," and ",21" are refused. The eleventh valid port fails on the
    // count.
    if (port.empty() || !ParseNumberText(port, false, 1, kMaxPort) || ++ports > kMaxListPorts)
      return message;
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

std::string PortText(int32_t port, const std::string& list) {
  return list.empty() ? std::to_string(port) : list;
}

void StorePortText(std::string_view text, int32_t& port, std::string& list) {
  if (text.size() > 1 && text.find(',', 1) != std::string_view::npos) {
    list = text;
    return;
  }
  port = BoxNumber(text);
  // PortText prefers the list, so it must be emptied for the single port to show again.
  list.clear();
}

std::string CheckTexts(std::initializer_list<FieldCheck> fields) {
  for (const FieldCheck& check : fields) {
    if (std::string error = CheckFieldText(check.field, check.text, check.maxChars); !error.empty())
      return error;
  }
  return {};
}

/*
 * Converts between a port box's text and the two stored values, where a list that isn't empty
 * takes precedence over the single port.
 */
#include "gui/model/PortText.h"

#include <optional>

#include "gui/model/FieldText.h"

namespace {

constexpr int64_t kMaxPort = 65535;

}  // namespace

std::string PortText(int32_t port, const std::string& list) {
  return list.empty() ? std::to_string(port) : list;
}

std::string CheckPortText(std::string_view field, std::string_view text) {
  const std::string refusal = "\"" + std::string(field) +
                              "\" must be one port (1-65535) or a comma list of at most " +
                              std::to_string(kMaxPortListPorts) + " ports.";
  size_t count = 0;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string_view port =
        text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // An empty piece, as after the comma in "21,", is refused. The count rises only for a valid
    // port, so the eleventh one fails.
    if (port.empty() || !ParseNumberText(port, false, 1, kMaxPort) || ++count > kMaxPortListPorts)
      return refusal;
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

void StorePortText(std::string_view text, int32_t& port, std::string& list) {
  // "21,2121" is stored as the list and leaves `port` alone; "21" sets the port and clears the
  // list, so PortText shows 21.
  if (text.size() > 1 && text.find(',', 1) != std::string_view::npos) {
    list = text;
    return;
  }
  port = static_cast<int32_t>(ParseNumberText(text, false, 0, kMaxPort).value_or(0));
  list.clear();
}

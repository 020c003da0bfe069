#include "gui/model/PortText.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "gui/model/FieldText.h"
#include "net/CUT_WSServer.h"

namespace {

constexpr int64_t kMaxPort = 65535;

bool IsPort(std::string_view text) {
  const std::optional<int64_t> port = ParseNumberText(text, false, 1, kMaxPort);
  return !text.empty() && port.has_value();
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string PortText(int32_t port, const std::string& list) {
  return list.empty() ? std::to_string(port) : list;
}

std::string CheckPortText(std::string_view field, std::string_view text) {
  const std::string refusal =
      "\"" + std::string(field) + "\" must be a port (1-65535) or a list of at most " +
      std::to_string(CUT_WSServer::kMaxListeners) + " ports separated by commas.";
  if (text.find(',') == std::string_view::npos) return IsPort(text) ? std::string() : refusal;
  size_t count = 0;
  for (size_t start = 0; start <= text.size(); ++count) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (!IsPort(Trimmed(text.substr(start, comma - start)))) return refusal;
    start = comma + 1;
  }
  return count <= static_cast<size_t>(CUT_WSServer::kMaxListeners) ? std::string() : refusal;
}

void StorePortText(const std::string& text, int32_t& port, std::string& list) {
  if (!text.empty() && text.find(',', 1) != std::string::npos) {
    list = text;
    return;
  }
  port = static_cast<int32_t>(ParseNumberText(text, false, 0, kMaxPort).value_or(0));
  list.clear();
}

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text of a port box: one port, or a comma list of ports kept apart from the single port.

// The most ports a list names (one listener each).
inline constexpr size_t kMaxPortListPorts = 10;

// The list when there is one, else the port in decimal.
[[nodiscard]] std::string PortText(int32_t port, const std::string& list);
// Empty when `text` is one port (1-65535) or a comma list of at most kMaxPortListPorts of them;
// otherwise the message naming `field`.
[[nodiscard]] std::string CheckPortText(std::string_view field, std::string_view text);
// A text with a comma after its first character becomes the list (the port stays); any other
// text becomes the port and empties the list.
void StorePortText(std::string_view text, int32_t& port, std::string& list);

#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Values of the domain dialogs: the texts of their number and port boxes, and their checks. A
// check returns the message naming the field, or empty text.

inline constexpr int64_t kMaxBoxNumber = INT32_MAX;
inline constexpr int64_t kMaxPort = 65535;
// The most ports a port list names (one listener each).
inline constexpr size_t kMaxListPorts = 10;

// A number box's text: decimal digits (with `negative` also a leading "-") in [minimum, maximum];
// an empty box reads 0.
[[nodiscard]] std::string CheckNumberBox(std::string_view field, std::string_view text,
                                         int64_t minimum = 0, int64_t maximum = kMaxBoxNumber,
                                         bool negative = false);
// The value of a checked number box (0 for an empty one).
[[nodiscard]] int32_t BoxNumber(std::string_view text);
// Decimal text; with `emptyForZero` an empty box for 0.
[[nodiscard]] std::string BoxText(int32_t value, bool emptyForZero = false);

// A port box: one port 1-65535, or a comma list of at most kMaxListPorts of them.
[[nodiscard]] std::string CheckPortText(std::string_view field, std::string_view text);
// The text a port box shows: the list when there is one, else the single port.
[[nodiscard]] std::string PortText(int32_t port, const std::string& list);
// A checked port box back into the single port and the list: a text with a comma after its first
// character is a list (the single port stays), anything else the single port (the list empties).
void StorePortText(std::string_view text, int32_t& port, std::string& list);

// One text of a record with its capacity in characters.
struct FieldCheck {
  std::string_view field;
  const std::string& text;
  size_t maxChars;
};
// The first failing text of `fields`, or empty text.
[[nodiscard]] std::string CheckTexts(std::initializer_list<FieldCheck> fields);

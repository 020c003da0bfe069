#pragma once

#include <cstdint>
#include <span>
#include <string>

// An encoding combo box: the entries 0 "None (ansi)" to 4 "ACP-UTF8", or a code page number
// above 10 typed into the box.
struct EncodingChoice {
  std::string text;
  int entry = -1;  // the selected entry; -1 for none
};

[[nodiscard]] std::span<const char* const> EncodingEntries();
// How `code` shows: 1 to 4 select their entry, 0 and 5 to 10 show nothing, other codes their
// decimal text.
[[nodiscard]] EncodingChoice ShowEncoding(int32_t code);
// The code after OK: a number above 10 in the text, else the selected entry, else `code`.
[[nodiscard]] int32_t TakeEncoding(const EncodingChoice& choice, int32_t code);

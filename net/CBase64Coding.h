#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 of RFC 2045 (the alphabet A-Z a-z 0-9 + / with "=" padding).
class CBase64Coding {
public:
  // The encoding of `data` on one line.
  [[nodiscard]] static std::string Encode(std::string_view data);
  // The encoding broken into lines of `lineLength` characters, each ended by CR LF.
  [[nodiscard]] static std::string EncodeLines(std::string_view data, size_t lineLength = 76);
  // Decodes one encoded text without line breaks; "=" padding may be left off. False (and `out`
  // empty) for any other character, misplaced padding or a cut group.
  [[nodiscard]] static bool Decode(std::string_view text, std::string& out);
};

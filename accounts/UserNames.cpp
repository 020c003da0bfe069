/*
 * Compares user names and builds lookup keys for them, both through FoldCase on UTF-16 units,
 * which is what keeps the two in agreement. A change to the folding changes comparison and keys
 * together. IsFolderName is separate and looks at plain bytes.
 */
#include "accounts/UserNames.h"

#include "text/Utf16Text.h"

namespace {

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  // 0xD7 is the multiplication sign, which has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // Latin Extended-A: capital and small letters alternate, except the few that are not pairs.
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return static_cast<char16_t>(c + 1);
  // Here the capitals are the odd codes: 0x139 folds to 0x13A, while 0x13A stays.
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return static_cast<char16_t>(c + 1);
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return static_cast<char16_t>(c + 1);
  // The small form of this letter lies back in Latin-1, outside the alternating pairs.
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return static_cast<char16_t>(c + 1);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

}  // namespace

bool SameUserName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a == b) return true;
  if (!ignoreCase) return false;
  std::u16string wa;
  std::u16string wb;
  // Folding maps one unit to one unit, so names of different lengths cannot match; equal sizes
  // also keep wb[i] in range.
  if (!utf16::FromUtf8(a, wa) || !utf16::FromUtf8(b, wb) || wa.size() != wb.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i) {
    if (FoldCase(wa[i]) != FoldCase(wb[i])) return false;
  }
  return true;
}

std::string UserNameKey(std::string_view name) {
  std::u16string wide;
  // A name that is not UTF-8 is the same only as itself.
  if (!utf16::FromUtf8(name, wide)) return std::string(name);
  std::string key;
  key.reserve(wide.size() * 2);
  for (const char16_t c : wide) {
    const char16_t folded = FoldCase(c);
    // Two bytes per unit, high byte first: "A" gives 00 61. Keys therefore contain NUL bytes and
    // must be handled by size.
    key.push_back(static_cast<char>(folded >> 8));
    key.push_back(static_cast<char>(folded & 0xFF));
  }
  return key;
}

bool IsFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

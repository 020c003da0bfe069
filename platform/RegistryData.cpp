/*
 * Holds the registry as a list of keys with their values, and converts it to and from the
 * line-based text form. Parse walks the lines while remembering the current key, and feeds each
 * value it can read through SetValue, the same path that later edits take. Serialize writes the
 * list back in order, escaping the bytes that would otherwise be taken for syntax. Lookups are
 * linear and ignore ASCII case, so names differing only in case share one entry. The escaping
 * rules and the parsing rules depend on each other and must be changed together.
 */
#include "platform/RegistryData.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace platform {
namespace {

// The place a text is written to, which decides the extra characters NeedsEscape picks.
enum class Field { kKey, kName, kText };

constexpr std::string_view kDwordTag = "dword:";
constexpr std::string_view kStringTag = "sz:";
constexpr char kHexDigits[] = "0123456789ABCDEF";

char LowerAscii(char c) {
  // Done by hand so that the locale plays no part; bytes outside A to Z, UTF-8 ones included,
  // compare exactly.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// True when `path` is `parent` or a key below it.
bool IsAtOrBelow(std::string_view path, std::string_view parent) {
  // Every path lies below the root, which is how deleting "" empties the registry.
  if (parent.empty()) return true;
  if (path.size() == parent.size()) return EqualsNoCase(path, parent);
  // The separator check keeps siblings apart: for the parent "Global", "Global\A" matches, but
  // "Globals" has an "s" at index 6 and does not.
  return path.size() > parent.size() && path[parent.size()] == '\\' &&
         EqualsNoCase(path.substr(0, parent.size()), parent);
}

bool NeedsEscape(unsigned char c, Field field) {
  // Control bytes would break the line structure, and a bare "%" would be read back as the start
  // of an escape.
  if (c < 0x20 || c == 0x7F || c == '%') return true;
  switch (field) {
    case Field::kKey:
      // Parse trims the text between the brackets, so a raw space at either end of a path would be
      // lost.
      return c == ' ';
    case Field::kName:
      // A raw "=" would end the name early, while a leading "[", ";" or "#" could turn the line
      // into a header or a comment.
      return c == ' ' || c == '=' || c == '[' || c == ';' || c == '#';
    case Field::kText:
      // Value text is not trimmed when read and runs to the end of the line, so spaces and "=" can
      // stand as they are.
      return false;
  }
  return true;
}

void AppendEscaped(std::string& out, std::string_view text, Field field) {
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control bytes in the
    // range test.
    const auto c = static_cast<unsigned char>(ch);
    if (!NeedsEscape(c, field)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    // High half first: a space, 0x20, becomes "%20", and "%" itself becomes "%25".
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0x0F]);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes AppendEscaped; nothing for a "%" without two hex digits after it.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "%4" i + 2 is 2 and the size is 2, so it is
    // refused, while "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<uint32_t> ParseDword(std::string_view text) {
  // Ten characters are enough for 4294967295, the largest DWORD, and cannot overflow the 64-bit
  // value parsed below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to end at the last character refuses input like "12x", and the range test
  // refuses 4294967296.
  if (ec != std::errc{} || end != text.data() + text.size() || value > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

// One "name=type:data" line; nothing when it does not parse.
std::optional<RegistryData::Value> ParseValueLine(std::string_view line) {
  // The first "=" divides the line, which works because an "=" in a name is written escaped.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto name = Unescape(Trim(line.substr(0, eq)));
  if (!name) return std::nullopt;
  RegistryData::Value value;
  value.name = std::move(*name);
  std::string_view data = line.substr(eq + 1);
  // When only blanks follow the "=", the search gives npos, and min turns that into removing
  // everything.
  data.remove_prefix(std::min(data.find_first_not_of(" \t"), data.size()));
  if (data.starts_with(kDwordTag)) {
    const auto dword = ParseDword(Trim(data.substr(kDwordTag.size())));
    if (!dword) return std::nullopt;
    value.type = RegistryData::Type::kDword;
    value.dword = *dword;
    return value;
  }
  if (data.starts_with(kStringTag)) {
    // Not trimmed, unlike the DWORD above: blanks after "sz:" and at the line end belong to the
    // value.
    auto text = Unescape(data.substr(kStringTag.size()));
    if (!text) return std::nullopt;
    value.type = RegistryData::Type::kString;
    value.text = std::move(*text);
    return value;
  }
  return std::nullopt;
}

}  // namespace

bool RegistryData::IsValidKeyPath(std::string_view path) {
  if (path.empty()) return true;
  if (path.front() == '\\' || path.back() == '\\') return false;
  return path.find("\\\\") == std::string_view::npos;
}

RegistryData RegistryData::Parse(std::string_view text) {
  RegistryData data;
  // The key that value lines go to: the root until the first header, nothing below a header
  // that does not parse.
  std::optional<std::string> current = std::string{};
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Strips just the CR of a CR LF ending; a CR that belongs to a value was written as "%0D".
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      // Unescaping comes after trimming, so an escaped space at either end of the path survives.
      // "[]" gives the empty path, the root.
      current = Unescape(Trim(trimmed.substr(1, trimmed.size() - 2)));
      if (current && !IsValidKeyPath(*current)) current.reset();
      // Adding the key at its header keeps a key without values; a repeated header leads back to
      // the existing key.
      if (current) data.AddKey(*current);
      continue;
    }
    const auto value = ParseValueLine(line);
    // When a name occurs twice under a key, the later line wins.
    if (value && current) data.SetValue(*current, *value);
  }
  return data;
}

std::string RegistryData::Serialize() const {
  std::string out = "; Kest registry: [key], name=dword:N or name=sz:text, %HH escapes.\n";
  for (const Key& key : keys_) {
    out.push_back('[');
    // The root's empty path gives "[]", which Parse reads back as the root.
    AppendEscaped(out, key.path, Field::kKey);
    out += "]\n";
    for (const Value& value : key.values) {
      AppendEscaped(out, value.name, Field::kName);
      out.push_back('=');
      switch (value.type) {
        case Type::kDword:
          out += kDwordTag;
          out += std::to_string(value.dword);
          break;
        case Type::kString:
          out += kStringTag;
          AppendEscaped(out, value.text, Field::kText);
          break;
      }
      out.push_back('\n');
    }
  }
  return out;
}

const RegistryData::Key* RegistryData::FindKey(std::string_view path) const {
  for (const Key& key : keys_) {
    if (EqualsNoCase(key.path, path)) return &key;
  }
  return nullptr;
}

RegistryData::Key* RegistryData::FindKeyMutable(std::string_view path) {
  return const_cast<Key*>(std::as_const(*this).FindKey(path));
}

const RegistryData::Value* RegistryData::FindValue(std::string_view path,
                                                   std::string_view name) const {
  const Key* key = FindKey(path);
  if (!key) return nullptr;
  for (const Value& value : key->values) {
    if (EqualsNoCase(value.name, name)) return &value;
  }
  return nullptr;
}

// The reference points into keys_, so it is good only until a key is added or removed.
RegistryData::Key& RegistryData::AddKey(std::string_view path) {
  if (Key* key = FindKeyMutable(path)) return *key;
  Key& key = keys_.emplace_back();
  key.path = path;
  return key;
}

bool RegistryData::SetValue(std::string_view path, const Value& value) {
  Key& key = AddKey(path);
  for (Value& old : key.values) {
    if (!EqualsNoCase(old.name, value.name)) continue;
    // Only the field that the type uses is compared, so a leftover in the other one does not count
    // as a change.
    const bool same =
        old.type == value.type &&
        (value.type == Type::kDword ? old.dword == value.dword : old.text == value.text);
    if (same) return false;
    // The name is left out, so writing "DBR" over "dbr" keeps the old spelling.
    old.type = value.type;
    old.dword = value.dword;
    old.text = value.text;
    return true;
  }
  key.values.push_back(value);
  return true;
}

// The key stays even when its last value goes.
bool RegistryData::DeleteValue(std::string_view path, std::string_view name) {
  Key* key = FindKeyMutable(path);
  if (!key) return false;
  const auto removed = std::erase_if(
      key->values, [name](const Value& value) { return EqualsNoCase(value.name, name); });
  return removed > 0;
}

bool RegistryData::DeleteKey(std::string_view path) {
  const auto removed =
      std::erase_if(keys_, [path](const Key& key) { return IsAtOrBelow(key.path, path); });
  return removed > 0;
}

}  // namespace platform

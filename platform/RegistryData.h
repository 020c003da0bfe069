#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The content of the registry file in memory: keys (paths of names joined by "\", "" for the root)
// in file order, each with its typed values. Key and value names compare without ASCII case and
// keep the case they were created with.
//
// Text form, one item a line (LF or CR LF):
//   [Global]          a key; lines before the first key belong to the root "[]"
//   dbr=dword:1       a DWORD value, decimal
//   Cfg=sz:/a/b       a string value; every byte after "sz:" up to the line end is the value
// Bytes below 0x20, 0x7F and "%" are written as "%HH" (and in names "=" and space), so any byte
// string round-trips. Blank lines and lines starting with ";" or "#" are ignored, as is every
// line that does not parse (a hand-edited or cut file loses only its broken lines).
class RegistryData {
 public:
  enum class Type { kDword, kString };

  struct Value {
    std::string name;
    Type type = Type::kDword;
    uint32_t dword = 0;
    std::string text;
  };

  struct Key {
    std::string path;
    std::vector<Value> values;
  };

  static RegistryData Parse(std::string_view text);
  std::string Serialize() const;

  // True when `path` names a key: "" (the root) or names without "\" joined by "\".
  static bool IsValidKeyPath(std::string_view path);

  const Key* FindKey(std::string_view path) const;
  const Value* FindValue(std::string_view path, std::string_view name) const;

  // Creates the key (and nothing else) when missing, then sets the value. The value keeps the
  // case of its existing name. Returns true when the content changed.
  bool SetValue(std::string_view path, const Value& value);
  // Returns false when there was no such value.
  bool DeleteValue(std::string_view path, std::string_view name);
  // Removes the key and every key below it; "" removes everything. Returns false when none was
  // there.
  bool DeleteKey(std::string_view path);

 private:
  Key* FindKeyMutable(std::string_view path);
  Key& AddKey(std::string_view path);

  std::vector<Key> keys_;
};

}  // namespace platform

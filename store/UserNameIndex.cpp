/*
 * Finds user ids by name through a map from domain and name key to ids. Rebuild fills the map from
 * the sections of the configuration, and NoteStore adds a single stored value without a new scan.
 * Both recognise user records with ParseUserSection, and both record the generation that Follows
 * compares.
 */
#include "store/UserNameIndex.h"

#include <algorithm>
#include <charconv>

#include "accounts/UserNames.h"
#include "store/CIniEx.h"

namespace {

constexpr std::string_view kNameValue = "User";

// The number in `text` when the text is that number as std::to_string writes it.
template <typename Number>
bool ParseWrittenNumber(std::string_view text, Number& number) {
  // The round trip refuses other spellings of a number: "007" parses as 7 but is written back as
  // "7", so it does not match.
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end && std::to_string(number) == text;
}

// The domain and the id of a section "Domains\<domain>\Users\<id>"; false for any other section.
bool ParseUserSection(const CIniEx& ini, std::string_view section, uint32_t& domainId,
                      int32_t& id) {
  constexpr size_t kNone = std::string_view::npos;
  const size_t first = section.find('\\');
  if (first == kNone) return false;
  const size_t second = section.find('\\', first + 1);
  if (second == kNone) return false;
  const size_t third = section.find('\\', second + 1);
  // Exactly three backslashes are accepted: "Domains\3\Users\25" gives domain 3 and id 25, while a
  // deeper section below it is refused.
  if (third == kNone || section.find('\\', third + 1) != kNone) return false;
  return ini.CompareNames(section.substr(0, first), "Domains") == 0 &&
         ini.CompareNames(section.substr(second + 1, third - second - 1), "Users") == 0 &&
         ParseWrittenNumber(section.substr(first + 1, second - first - 1), domainId) &&
         ParseWrittenNumber(section.substr(third + 1), id) && id != 0;
}

// The newline keeps number and name apart: domain 1 with "2x" and domain 12 with "x" would
// otherwise share a key.
std::string Key(uint32_t domainId, std::string_view name) {
  return std::to_string(domainId) + '\n' + UserNameKey(name);
}

}  // namespace

void UserNameIndex::Rebuild(const CIniEx& ini, uint64_t generation) {
  ids_.clear();
  for (int i = 0; i <= ini.LastSectionIndex(); ++i) {
    const std::string section = ini.SectionNameAt(i);
    uint32_t domainId = 0;
    int32_t id = 0;
    // A user's record is the first section of its name, as LookupValue reads it.
    if (ParseUserSection(ini, section, domainId, id))
      Add(domainId, id, ini.LookupValue(section, kNameValue, ""));
  }
  generation_ = generation;
  made_ = true;
}

void UserNameIndex::NoteStore(const CIniEx& ini, std::string_view section, std::string_view name,
                              std::string_view value, uint64_t generation) {
  uint32_t domainId = 0;
  int32_t id = 0;
  if (ini.CompareNames(name, kNameValue) == 0 && ParseUserSection(ini, section, domainId, id))
    Add(domainId, id, value);
  // The generation advances even when the value is no user name, since otherwise any other store
  // would make the index look outdated. made_ is left alone, so an index never built still follows
  // nothing.
  generation_ = generation;
}

std::vector<int32_t> UserNameIndex::Candidates(uint32_t domainId, std::string_view name) const {
  // Uses find rather than operator[], so asking for an unknown name adds no empty entry.
  const auto found = ids_.find(Key(domainId, name));
  return found == ids_.end() ? std::vector<int32_t>() : found->second;
}

void UserNameIndex::Add(uint32_t domainId, int32_t id, std::string_view name) {
  std::vector<int32_t>& ids = ids_[Key(domainId, name)];
  // Storing the same name again, or meeting a section twice, must not list an id twice.
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

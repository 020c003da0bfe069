#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CIniEx;

// The user records of a configuration file by name: for each domain, the ids of the sections
// "Domains\<domain>\Users\<id>" (both numbers written as the store writes them) under the key of
// their "User" value (UserNameKey), so that a user is found by its name without reading every
// record. The ids under a name's key are candidates the caller checks: every user of that name is
// among them, and a user renamed since the index was made may be too.
//
// It follows one generation of the content (StoreFile::Generation): made anew from the content,
// or kept up with a value stored into it. Its owner serialises the calls.
class UserNameIndex {
public:
  // Whether it was made for, or kept up with, the content of that generation.
  [[nodiscard]] bool Follows(uint64_t generation) const {
    return made_ && generation_ == generation;
  }
  // Makes it anew from the content of that generation.
  void Rebuild(const CIniEx& ini, uint64_t generation);
  // Keeps it up with `value` stored as the value `name` of the section `section` of `ini`, which
  // took the content it followed to `generation`.
  void NoteStore(const CIniEx& ini, std::string_view section, std::string_view name,
                 std::string_view value, uint64_t generation);
  // The ids of the domain's user sections that may hold a user named `name` (the same name with or
  // without regard to case), in no order.
  [[nodiscard]] std::vector<int32_t> Candidates(uint32_t domainId, std::string_view name) const;

private:
  void Add(uint32_t domainId, int32_t id, std::string_view name);

  std::unordered_map<std::string, std::vector<int32_t>> ids_;  // domain and name key -> ids
  uint64_t generation_ = 0;
  bool made_ = false;
};

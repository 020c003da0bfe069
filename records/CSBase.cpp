/*
 * Keeps "path,rights" entries in one capped list, replacing a path's entry where it stands or
 * appending a new one.
 */
#include "records/CSBase.h"

namespace {

// Whether `entry` is the entry of `path`: the path followed by the comma before the rights.
bool IsEntryOf(std::string_view entry, std::string_view path) {
  // The comma test keeps "/a" from matching "/ab,r"; the size test comes first so the index stays
  // in range.
  return entry.size() > path.size() && entry.substr(0, path.size()) == path && entry[path.size()] == ',';
}

}  // namespace

bool CSBase::SetPermission(std::string_view path, std::string_view rights) {
  std::string text;
  text.reserve(path.size() + 1 + rights.size());
  text.append(path).append(",").append(rights);
  for (std::string& entry : permissions_) {
    if (!IsEntryOf(entry, path)) continue;
    // Replacing adds no entry, so it works even when the list is full.
    entry = std::move(text);
    return true;
  }
  return AddPermission(text);
}

bool CSBase::AddPermission(std::string_view entry) {
  if (entry.empty() || permissions_.size() >= kMaxPermissions) return false;
  permissions_.emplace_back(entry);
  return true;
}

int CSBase::SetHeapString(std::optional<std::string>& slot, std::string_view text) {
  if (text.empty()) {
    slot.reset();
  } else {
    slot = std::string(text);
  }
  return 1;
}

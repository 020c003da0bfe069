#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Base of the user and group records: their folder-permission entries, each a folder path, a
// comma and the rights letters, at most kMaxPermissions, in order.
class CSBase {
public:
  static constexpr size_t kMaxPermissions = 200;

  CSBase() = default;
  virtual ~CSBase() = default;
  CSBase(const CSBase&) = default;
  CSBase& operator=(const CSBase&) = default;

  void ClearPermissions() { permissions_.clear(); }
  // Sets the rights of a folder: the entry of exactly that path is replaced in place; otherwise
  // "path,rights" is appended while fewer than kMaxPermissions entries are held (false when full).
  bool SetPermission(std::string_view path, std::string_view rights);
  // Replaces the entries by copies of the other record's.
  void CopyPermissions(const CSBase& other) { permissions_ = other.permissions_; }
  // Appends a whole stored entry ("path,rights"); false when it is empty or the list is full.
  bool AddPermission(std::string_view entry);

  [[nodiscard]] const std::vector<std::string>& Permissions() const { return permissions_; }
  [[nodiscard]] size_t PermissionCount() const { return permissions_.size(); }

  // A text slot that may hold nothing: an empty text leaves it empty (nullopt). Returns 1.
  static int SetHeapString(std::optional<std::string>& slot, std::string_view text);

private:
  std::vector<std::string> permissions_;  // never more than kMaxPermissions, none empty
};

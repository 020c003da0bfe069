#include "accounts/PathRights.h"

#include <cerrno>
#include <optional>
#include <set>

#include "common/CActivityLog.h"
#include "common/PathConfinement.h"
#include "common/SystemInfo.h"
#include "text/PathHelpers.h"
#include "text/ProtocolText.h"

namespace {

constexpr size_t kRightsLength = 9;
constexpr size_t kInheritPosition = 8;
constexpr size_t kListPosition = 5;

bool HasLetter(std::string_view rights, size_t position, char letter) {
  return position < rights.size() && rights[position] == letter;
}

// Position and letter of the right a kind tests (listing is judged apart).
bool RightOfKind(int kind, size_t& position, char& letter) {
  switch (kind) {
    case kAccessRead: position = 0; letter = 'R'; return true;
    case kAccessWrite: position = 1; letter = 'W'; return true;
    case kAccessAppend: position = 2; letter = 'A'; return true;
    case kAccessDelete: position = 3; letter = 'D'; return true;
    case kAccessMakeFolder: position = 6; letter = 'C'; return true;
    case kAccessRemoveFolder: position = 7; letter = 'R'; return true;
    default: return false;
  }
}

bool HasControlCharacter(std::string_view path) {
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

std::string EntryFolder(std::string_view folder) {
  return ComparableFolderPath(NormalizeDirPathStr(folder));
}

// The answer one applying entry gives, or nullopt when the entry does not apply.
std::optional<int> EntryAnswer(const PermissionEntry& entry, std::string_view resolved, int kind,
                               std::string_view home) {
  const std::string folder = EntryFolder(entry.folder);
  if (!IsWithinFolder(folder, resolved) && !IsWithinFolder(resolved, folder)) return std::nullopt;
  const bool inherit = HasLetter(entry.rights, kInheritPosition, 'I');
  const bool applies = resolved == folder || (inherit && IsWithinFolder(resolved, folder));
  if (kind == kAccessList) {
    if (!applies && !(inherit && IsWithinFolder(resolved, home))) return std::nullopt;
    if (HasLetter(entry.rights, kListPosition, 'L')) return kRightAllowed;
    const bool readOrWrite = HasLetter(entry.rights, 0, 'R') || HasLetter(entry.rights, 1, 'W');
    return readOrWrite ? kRightListReadOnly : kRightRefused;
  }
  size_t position = 0;
  char letter = 0;
  if (!applies || !RightOfKind(kind, position, letter)) return std::nullopt;
  return HasLetter(entry.rights, position, letter) ? kRightAllowed : kRightRefused;
}

// The paths inside a folder moved from `from` to `to` that the rules name, relative to it in
// folder form ("" for the folder itself).
std::set<std::string> NamedInside(std::string_view from, std::string_view to, FolderRules rules) {
  std::set<std::string> named{""};
  for (const std::span<const std::string> list : {rules.user, rules.group}) {
    for (const std::string& text : list) {
      PermissionEntry entry;
      if (!SplitPermissionEntry(text, entry)) continue;
      const std::string folder = EntryFolder(entry.folder);
      for (const std::string_view place : {from, to}) {
        if (IsWithinFolder(folder, place)) named.insert(folder.substr(place.size()));
      }
    }
  }
  return named;
}

// A folder right below `path` that no path of `named` names (folder form, relative).
std::string UnnamedBelow(const std::set<std::string>& named, const std::string& path) {
  std::set<std::string> taken;
  for (const std::string& other : named) {
    if (other.size() <= path.size() || !other.starts_with(path)) continue;
    taken.insert(other.substr(path.size(), other.find('/', path.size()) - path.size()));
  }
  std::string name = "~";
  while (taken.contains(name)) name += '~';
  return path + name + "/";
}

bool RulesAllowReading(const std::string& folder, FolderRules rules) {
  std::string reason;
  return JudgeFolderRules(folder, kAccessRead, {}, rules, false, reason) == kRightAllowed;
}

}  // namespace

bool SplitPermissionEntry(std::string_view text, PermissionEntry& entry) {
  const size_t comma = text.rfind(',');
  if (comma == std::string_view::npos) return false;
  entry.folder = text.substr(0, comma);
  entry.rights = text.substr(comma + 1, kRightsLength);
  return true;
}

std::string PathPrecheckFailure(std::string_view path, std::string_view home) {
  const std::string shown(path);
  if (HasControlCharacter(path)) return "Bad characters - " + shown;
  if (home.empty()) return "No home/root dir - " + shown;
  if (path.find("...") != std::string_view::npos) return "Dir '...' rejected - " + shown;
  return {};
}

std::string ResolveCheckedPath(std::string_view path, int kind, std::string& reason) {
  int error = 0;
  std::optional<std::string> resolved = kind == kAccessMakeFolder ? RealNewFolderPath(path, &error)
                                                                   : RealFolderPath(path, &error);
  if (resolved) return *resolved;
  reason = "Could not access - " + std::string(path) + " (" + GetErrorText(error ? error : ENOENT) +
           ")\r\n";
  return {};
}

int JudgeFolderRules(std::string_view resolved, int kind, std::string_view home, FolderRules rules,
                     bool trace, std::string& reason) {
  int answer = kRightRefused;
  for (const std::span<const std::string> list : {rules.user, rules.group}) {
    for (const std::string& text : list) {
      PermissionEntry entry;
      if (!SplitPermissionEntry(text, entry)) {
        reason = "Could not find perms - " + text;
        return kRightRefused;
      }
      if (std::optional<int> given = EntryAnswer(entry, resolved, kind, home)) answer = *given;
    }
  }
  if (answer == kRightRefused && trace) {
    reason = "Perms/failure - " + std::string(resolved);
    for (const std::string& text : rules.user) reason += "\r\n" + text;
  }
  return answer;
}

int CheckFolderRules(std::string_view path, int kind, std::string_view home, FolderRules rules,
                     bool trace, std::string& reason) {
  reason.clear();
  reason = PathPrecheckFailure(path, home);
  if (!reason.empty()) return kRightRefused;
  const std::string resolved = ResolveCheckedPath(path, kind, reason);
  if (resolved.empty()) return kRightRefused;
  const std::string realHome = ComparableFolderPath(NormalizeDirPathStr(home));
  return JudgeFolderRules(resolved, kind, realHome, rules, trace, reason);
}

bool MoveLetsFolderBeRead(std::string_view from, std::string_view to, FolderRules rules) {
  // What the rules answer changes only at the paths they name and just below them.
  const std::set<std::string> named = NamedInside(from, to, rules);
  for (const std::string& path : named) {
    for (const std::string& inside : {path, UnnamedBelow(named, path)}) {
      if (RulesAllowReading(std::string(to) + inside, rules) &&
          !RulesAllowReading(std::string(from) + inside, rules)) {
        return true;
      }
    }
  }
  return false;
}

std::vector<std::string> RefusalLogLines(std::string_view reason) {
  std::vector<std::string> lines;
  while (!reason.empty()) {
    const size_t end = reason.find("\r\n");
    if (const std::string_view line = reason.substr(0, end); !line.empty()) {
      lines.push_back(NeutralizeClientText(line));
    }
    reason = end == std::string_view::npos ? std::string_view() : reason.substr(end + 2);
  }
  return lines;
}

int RefusalLogKind(int kind) {
  switch (kind) {
    case kAccessRead:
      return kLogDownloads;
    case kAccessWrite:
    case kAccessAppend:
      return kLogUploads;
    case kAccessDelete:
    case kAccessRemoveFolder:
      return kLogDeletions;
    case kAccessMakeFolder:
      return kLogFolderCreation;
    default:
      return kLogCommands;
  }
}

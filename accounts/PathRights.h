#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Access kinds of the rights check.
enum AccessKind : int {
  kAccessRead = 1,
  kAccessWrite = 2,
  kAccessAppend = 3,
  kAccessDelete = 4,
  kAccessList = 5,
  kAccessMakeFolder = 6,
  kAccessRemoveFolder = 7,
};

// Answers of the rights check: refused, allowed, and for listing "may read but not list".
inline constexpr int kRightRefused = 0;
inline constexpr int kRightAllowed = 1;
inline constexpr int kRightListReadOnly = 2;

// A folder-permission entry: folder path, ",", nine rights characters "RWAD-LCRI" (read, write,
// append, delete, unused, list, create folder, remove folder, inherit); any other character
// withholds its right. Split at the last comma, since paths may hold one and rights never do.
struct PermissionEntry {
  std::string_view folder;
  std::string_view rights;
};
[[nodiscard]] bool SplitPermissionEntry(std::string_view text, PermissionEntry& entry);

// The folder rules of a program account: the user's entries, then its group's.
struct FolderRules {
  std::span<const std::string> user;
  std::span<const std::string> group;
};

// The checks every rights check starts with, on the path as given: no control character, no
// "...", a home folder. Empty when they pass, else the refusal text.
[[nodiscard]] std::string PathPrecheckFailure(std::string_view path, std::string_view home);

// The path as the file system names it: for kinds other than kAccessMakeFolder the real folder
// it names; for kAccessMakeFolder the real parent with the new name. Empty with the refusal text
// in `reason` when it cannot be resolved (a file, a missing folder).
[[nodiscard]] std::string ResolveCheckedPath(std::string_view path, int kind, std::string& reason);

// Judges a resolved folder `resolved` (folder form) by the rules: an entry applies to its own
// folder, and with "I" to every folder below it; the last applying entry of the walk (user
// entries, then group entries) decides. Listing also applies an inheriting entry anywhere in
// `home` and answers kRightListReadOnly for an entry with read or write but no list right.
// `home` is the resolved home folder. With `trace` a refusal lists the user's entries in `reason`.
[[nodiscard]] int JudgeFolderRules(std::string_view resolved, int kind, std::string_view home,
                                   FolderRules rules, bool trace, std::string& reason);

// True when the rules would let the user read, in the folder `from` moved to `to`, some path
// they refuse it to read where it lies now. Both are real folder paths (folder form); `to` need
// not exist: the rules alone are judged, at `from` itself, at each path inside it that a rule
// names (a rule inside `to` taken back to `from`), and just below each, where only inherited
// rules apply.
[[nodiscard]] bool MoveLetsFolderBeRead(std::string_view from, std::string_view to,
                                        FolderRules rules);

// The whole check for a program account: prechecks, resolution, judgement. `home` is the user's
// home folder, or the session's root when the user has none.
[[nodiscard]] int CheckFolderRules(std::string_view path, int kind, std::string_view home,
                                   FolderRules rules, bool trace, std::string& reason);

// The log lines of a refusal text: one per line of it (a traced refusal lists the user's entries
// on lines of their own), control characters neutralised; none for an empty text.
[[nodiscard]] std::vector<std::string> RefusalLogLines(std::string_view reason);
// The log event kind (LogEventKind) of a refusal of access kind `kind`: the kind of the line
// that names the refused operation.
[[nodiscard]] int RefusalLogKind(int kind);

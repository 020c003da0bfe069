#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// How long rules stay placed when nothing moved through this process: changes the administrator
// makes on disk are seen by the checks within this time.
inline constexpr std::chrono::seconds kPlacementLife{1};

// The rules of a user with their folders placed where their paths lead (ComparableFolderPath),
// and the place of the home.
struct PlacedRules;

// Where a store read the folder rules of a check: the generation of its content (0: none that
// tells, e.g. for a record of a user database), the user whose rules they are when not the
// session's own record (a template user), and the group of the session's own record. Rules read
// from one source are the same.
struct RulesSource {
  uint64_t generation = 0;
  int32_t rulesUser = 0;
  int32_t group = 0;
  bool operator==(const RulesSource&) const = default;
};

// Folder rules as a store read them: the entries and home of the user whose rules they are (none
// for the session's own record, which the session holds), and its group's entries.
struct ReadRules {
  std::vector<std::string> user;
  std::string home;
  std::vector<std::string> group;
};

// The rules of one user kept placed for its checks, so that a check's disk work does not grow with
// the rules: they are placed again when the rules or the home differ from those placed last, when a
// folder or link moved through this process where their placing looked (NotePlacesMoved), and once
// they are kPlacementLife old. Also keeps the rules a store read last, so that a check does not
// read them again from the same source. Thread-safe.
class RulePlacements {
public:
  [[nodiscard]] std::shared_ptr<const PlacedRules> Of(FolderRules rules, std::string_view home);
  // The rules of `source`: those kept when they were read from it (a source of generation 0 is
  // never kept), else what `read` reads now, kept unless null.
  [[nodiscard]] std::shared_ptr<const ReadRules> Read(
      const RulesSource& source, const std::function<std::shared_ptr<const ReadRules>()>& read);
  // True while the rules placed last are younger than kPlacementLife: a check may still use them.
  [[nodiscard]] bool Fresh() const;

private:
  mutable std::mutex lock_;
  std::shared_ptr<const PlacedRules> kept_;  // guarded by lock_
  // Guarded by lock_: how many of the moves noted are known to spare kept_.
  uint64_t keptThrough_ = 0;
  std::shared_ptr<const ReadRules> read_;  // guarded by lock_
  RulesSource readFrom_;                   // guarded by lock_; where read_ was read
};

// Moves NotePlacesMoved keeps: rules placed before more moves than these are placed again.
inline constexpr uint64_t kMovesKept = 1024;

// Tells every RulePlacements that the entry at `from` moved to `to`, or was removed when `to` is
// empty: called once a folder or link was renamed or removed through this process. Both are real
// entry paths (real folder and own name). The next check of every session places its rules again
// when their placing looked at either path or below it, or at a place above it that held no
// folder; an entry not given as an absolute path places every user's rules again.
void NotePlacesMoved(std::string_view from, std::string_view to);

// The checks every rights check starts with, on the path as given: no control character, no
// "...", a home folder. Empty when they pass, else the refusal text.
[[nodiscard]] std::string PathPrecheckFailure(std::string_view path, std::string_view home);

// The path as the file system names it: for kinds other than kAccessMakeFolder the real folder
// it names; for kAccessMakeFolder the real parent with the new name. Empty with the refusal text
// in `reason` when it cannot be resolved (a file, a missing folder).
[[nodiscard]] std::string ResolveCheckedPath(std::string_view path, int kind, std::string& reason);

// True when the rules would let the user read, once the entry `from` is renamed to `to` (or
// removed when `to` is empty), some path they refuse it to read now. Both are real entry paths
// (real folder and own name). `folder`: the entry is a folder whose contents move with it (a
// link's target stays where it is). Each rule's folder is placed where its path leads
// (ComparableFolderPath) before and after the rename, once; the rules are then judged at each
// place a rule names and just below it, where only inherited rules apply.
[[nodiscard]] bool MoveLetsRead(std::string_view from, std::string_view to, bool folder,
                                FolderRules rules);

// The whole check for a program account: prechecks, resolution, judgement. `home` is the user's
// home folder, or the session's root when the user has none. A resolved folder is judged by the
// rules, each placed where its folder's path leads (ComparableFolderPath): an entry applies to its
// own folder, and with "I" to every folder below it; the last applying entry of the walk (user
// entries, then group entries) decides. Listing also applies an inheriting entry anywhere in the
// home and answers kRightListReadOnly for an entry with read or write but no list right. With
// `trace` a refusal lists the user's entries in `reason`. The rules come placed from `placements`
// when given, else they are placed for this check alone.
[[nodiscard]] int CheckFolderRules(std::string_view path, int kind, std::string_view home,
                                   FolderRules rules, bool trace, std::string& reason,
                                   RulePlacements* placements = nullptr);

// The log lines of a refusal text: one per line of it (a traced refusal lists the user's entries
// on lines of their own), control characters neutralised; none for an empty text.
[[nodiscard]] std::vector<std::string> RefusalLogLines(std::string_view reason);
// The log event kind (LogEventKind) of a refusal of access kind `kind`: the kind of the line
// that names the refused operation.
[[nodiscard]] int RefusalLogKind(int kind);

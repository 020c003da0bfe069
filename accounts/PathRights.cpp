#include "accounts/PathRights.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <span>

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

// A rule with its folder placed where the folder's path leads.
struct PlacedRule {
  std::string folder;
  std::string_view rights;
};

// The rules of the user, then of its group, each placed once (where they lead after `rename`
// when given), the disk looked at through `looks`. nullopt, with the entry in `unsplit`, when an
// entry has no comma.
std::optional<std::vector<PlacedRule>> Placed(FolderRules rules, const PendingRename* rename,
                                              DiskLooks& looks, std::string* unsplit = nullptr) {
  std::vector<PlacedRule> placed;
  for (const std::span<const std::string> list : {rules.user, rules.group}) {
    for (const std::string& text : list) {
      PermissionEntry entry;
      if (!SplitPermissionEntry(text, entry)) {
        if (unsplit != nullptr) *unsplit = text;
        return std::nullopt;
      }
      placed.push_back(
          {ComparableFolderPath(NormalizeDirPathStr(entry.folder), rename, &looks), entry.rights});
    }
  }
  return placed;
}

// A rename or removal of a folder or link through this process (NotePlacesMoved): the entry's
// old and new real path (none for a removal), unless where it was is not known.
struct NotedMove {
  bool known = false;
  std::string from;
  std::string to;

  [[nodiscard]] bool Touches(const WalkedPlaces& walked) const {
    return !known || walked.Reaches(from) || (!to.empty() && walked.Reaches(to));
  }
};

// The moves noted in this process: how many, and the last kMovesKept of them.
class MoveRecord {
public:
  [[nodiscard]] uint64_t Count() const { return count_.load(std::memory_order_acquire); }

  void Note(NotedMove move) {
    std::scoped_lock guard(lock_);
    const uint64_t count = count_.load(std::memory_order_relaxed);
    moves_[count % kMovesKept] = std::move(move);
    count_.store(count + 1, std::memory_order_release);
  }

  // The count of moves through which those noted after the first `since` spare what `walked`
  // looked at; nullopt when one of them touches it or the record no longer holds them all.
  [[nodiscard]] std::optional<uint64_t> Spare(const WalkedPlaces& walked, uint64_t since) const {
    std::scoped_lock guard(lock_);
    const uint64_t count = count_.load(std::memory_order_relaxed);
    if (count - since > kMovesKept) return std::nullopt;
    for (uint64_t number = since; number < count; ++number) {
      if (moves_[number % kMovesKept].Touches(walked)) return std::nullopt;
    }
    return count;
  }

private:
  mutable std::mutex lock_;
  std::array<NotedMove, kMovesKept> moves_;  // guarded by lock_
  std::atomic<uint64_t> count_{0};           // written under lock_
};

MoveRecord& NotedMoves() {
  static MoveRecord record;
  return record;
}

// The real path of a noted entry as walks look at it; nullopt when it names none.
std::optional<std::string> EntryPlace(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string entry = WithoutEndSlashes(LexicalFolderPath(path));
  if (entry == "/") return std::nullopt;
  return entry;
}

}  // namespace

struct PlacedRules {
  // What was placed: the rules' texts and the home as written.
  std::vector<std::string> user;
  std::vector<std::string> group;
  std::string home;
  uint64_t moves = 0;  // the moves noted before the placing began
  std::chrono::steady_clock::time_point placedAt;
  // The placing: the rules (none with an entry in `unsplit`), whose rights are those of the texts
  // above, and the home's place.
  std::optional<std::vector<PlacedRule>> rules;
  std::string unsplit;
  std::string realHome;
  WalkedPlaces walked;  // where the placing looked

  [[nodiscard]] bool Places(FolderRules given, std::string_view givenHome) const {
    return home == givenHome && std::ranges::equal(user, given.user) &&
           std::ranges::equal(group, given.group);
  }
};

namespace {

std::shared_ptr<const PlacedRules> Place(FolderRules rules, std::string_view home) {
  auto placed = std::make_shared<PlacedRules>();
  placed->user.assign(rules.user.begin(), rules.user.end());
  placed->group.assign(rules.group.begin(), rules.group.end());
  placed->home = std::string(home);
  placed->moves = NotedMoves().Count();
  placed->placedAt = std::chrono::steady_clock::now();
  // Rules share most of their folders: each place on the way is looked at once.
  DiskLooks looks;
  placed->rules = Placed({placed->user, placed->group}, nullptr, looks, &placed->unsplit);
  placed->realHome = ComparableFolderPath(NormalizeDirPathStr(home), nullptr, &looks);
  placed->walked = WalkedPlaces(looks);
  return placed;
}

// True when the moves noted since `through` spare `placed`, which they then spare through.
bool MovesSpare(const PlacedRules& placed, uint64_t& through) {
  const MoveRecord& moves = NotedMoves();
  if (moves.Count() == through) return true;
  const std::optional<uint64_t> spared = moves.Spare(placed.walked, through);
  if (!spared) return false;
  through = *spared;
  return true;
}

// The answer one applying rule gives, or nullopt when the rule does not apply.
std::optional<int> RuleAnswer(const PlacedRule& rule, std::string_view resolved, int kind,
                              std::string_view home) {
  const std::string& folder = rule.folder;
  if (!IsWithinFolder(folder, resolved) && !IsWithinFolder(resolved, folder)) return std::nullopt;
  const bool inherit = HasLetter(rule.rights, kInheritPosition, 'I');
  const bool applies = resolved == folder || (inherit && IsWithinFolder(resolved, folder));
  if (kind == kAccessList) {
    if (!applies && !(inherit && IsWithinFolder(resolved, home))) return std::nullopt;
    if (HasLetter(rule.rights, kListPosition, 'L')) return kRightAllowed;
    const bool readOrWrite = HasLetter(rule.rights, 0, 'R') || HasLetter(rule.rights, 1, 'W');
    return readOrWrite ? kRightListReadOnly : kRightRefused;
  }
  size_t position = 0;
  char letter = 0;
  if (!applies || !RightOfKind(kind, position, letter)) return std::nullopt;
  return HasLetter(rule.rights, position, letter) ? kRightAllowed : kRightRefused;
}

// The last applying rule's answer on the resolved folder; refused when none applies.
int Judged(const std::vector<PlacedRule>& rules, std::string_view resolved, int kind,
           std::string_view home) {
  int answer = kRightRefused;
  for (const PlacedRule& rule : rules) {
    if (std::optional<int> given = RuleAnswer(rule, resolved, kind, home)) answer = *given;
  }
  return answer;
}

bool Reads(const std::vector<PlacedRule>& rules, const std::string& folder) {
  return Judged(rules, folder, kAccessRead, {}) == kRightAllowed;
}

// A folder right below `path` that no path of `named` names.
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

// A rename seen from the paths it changes: where what lies at a place before it lies after it,
// and back.
class RenamedPlaces {
public:
  RenamedPlaces(std::string_view from, std::string_view to, bool folder)
      : from_(AsFolder(from)),
        to_(to.empty() ? std::string() : AsFolder(to)),
        moves_(folder && !to.empty()) {}

  // Where a folder that is at `place` before the rename is after it; nullopt when gone.
  [[nodiscard]] std::optional<std::string> After(const std::string& place) const {
    if (!IsWithinFolder(place, from_)) return place;
    if (!moves_) return std::nullopt;
    return to_ + place.substr(from_.size());
  }
  // Where what is at `place` after the rename was before it; nullopt for nothing there.
  [[nodiscard]] std::optional<std::string> Before(const std::string& place) const {
    if (moves_ && IsWithinFolder(place, to_)) return from_ + place.substr(to_.size());
    if (IsWithinFolder(place, from_)) return std::nullopt;
    return place;
  }
  // The moved folder's new place, when contents move.
  [[nodiscard]] std::optional<std::string> Target() const {
    return moves_ ? std::optional<std::string>(to_) : std::nullopt;
  }

private:
  std::string from_;
  std::string to_;
  bool moves_;
};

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

std::shared_ptr<const PlacedRules> RulePlacements::Of(FolderRules rules, std::string_view home) {
  {
    std::scoped_lock guard(lock_);
    if (kept_ && kept_->Places(rules, home) &&
        std::chrono::steady_clock::now() - kept_->placedAt < kPlacementLife &&
        MovesSpare(*kept_, keptThrough_)) {
      return kept_;
    }
  }
  std::shared_ptr<const PlacedRules> placed = Place(rules, home);
  std::scoped_lock guard(lock_);
  kept_ = placed;
  keptThrough_ = placed->moves;
  return placed;
}

std::shared_ptr<const ReadRules> RulePlacements::Read(
    const RulesSource& source, const std::function<std::shared_ptr<const ReadRules>()>& read) {
  {
    std::scoped_lock guard(lock_);
    if (read_ && source.generation != 0 && readFrom_ == source) return read_;
  }
  std::shared_ptr<const ReadRules> fresh = read();
  if (fresh == nullptr) return nullptr;
  std::scoped_lock guard(lock_);
  read_ = fresh;
  readFrom_ = source;
  return fresh;
}

bool RulePlacements::Fresh() const {
  std::scoped_lock guard(lock_);
  return kept_ && std::chrono::steady_clock::now() - kept_->placedAt < kPlacementLife;
}

void NotePlacesMoved(std::string_view from, std::string_view to) {
  const std::optional<std::string> old = EntryPlace(from);
  const std::optional<std::string> now = to.empty() ? std::string() : EntryPlace(to);
  NotedMove move;
  if (old && now) move = {true, *old, *now};
  NotedMoves().Note(std::move(move));
}

int CheckFolderRules(std::string_view path, int kind, std::string_view home, FolderRules rules,
                     bool trace, std::string& reason, RulePlacements* placements) {
  reason = PathPrecheckFailure(path, home);
  if (!reason.empty()) return kRightRefused;
  const std::string resolved = ResolveCheckedPath(path, kind, reason);
  if (resolved.empty()) return kRightRefused;
  const std::shared_ptr<const PlacedRules> placed =
      placements != nullptr ? placements->Of(rules, home) : Place(rules, home);
  if (!placed->rules) {
    reason = "Could not find perms - " + placed->unsplit;
    return kRightRefused;
  }
  const int answer = Judged(*placed->rules, resolved, kind, placed->realHome);
  if (answer == kRightRefused && trace) {
    reason = "Perms/failure - " + resolved;
    for (const std::string& text : rules.user) reason += "\r\n" + text;
  }
  return answer;
}

bool MoveLetsRead(std::string_view from, std::string_view to, bool folder, FolderRules rules) {
  const std::string fromEntry = WithoutEndSlashes(from);
  const std::string toEntry = WithoutEndSlashes(to);
  const PendingRename rename{fromEntry, toEntry};
  DiskLooks looks;
  const std::optional<std::vector<PlacedRule>> before = Placed(rules, nullptr, looks);
  const std::optional<std::vector<PlacedRule>> after = Placed(rules, &rename, looks);
  // An entry without a comma refuses every read, before and after.
  if (!before || !after) return false;
  const RenamedPlaces places(fromEntry, toEntry, folder);
  // What the rules answer changes only at the places they name and just below them.
  std::set<std::string> named;
  if (std::optional<std::string> target = places.Target()) named.insert(*target);
  for (size_t i = 0; i < before->size(); ++i) {
    named.insert((*after)[i].folder);
    if (std::optional<std::string> moved = places.After((*before)[i].folder)) named.insert(*moved);
  }
  for (const std::string& place : named) {
    for (const std::string& inside : {place, UnnamedBelow(named, place)}) {
      const std::optional<std::string> was = places.Before(inside);
      if (was && Reads(*after, inside) && !Reads(*before, *was)) return true;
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

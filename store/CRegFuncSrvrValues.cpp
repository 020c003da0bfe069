// Values, records and rule lists of the configuration store.
#include <algorithm>
#include <limits>

#include "store/CRegFuncSrvr.h"

namespace {

// "A" and "b" give "A\b". An empty `sub` gives the base with no trailing backslash, which callers
// use to read values of the base section itself.
std::string SubSection(std::string_view base, std::string_view sub) {
  std::string section(base);
  if (!sub.empty()) section.append("\\").append(sub);
  return section;
}

// Without a ";" find gives npos and substr keeps the whole text.
std::string_view BeforeComment(std::string_view text) { return text.substr(0, text.find(';')); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Leading white space, an optional sign and the digits up to the first other character; beyond
// the range the nearest limit; no digits 0.
int64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // At most one sign is consumed: "-42;x" gives -42, while "--42" stops at the second sign and
  // gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > limit) {
      magnitude = limit;
      break;
    }
  }
  // 2^63 does not fit in int64_t, so the smallest value is returned directly and not by negating.
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Out-of-range numbers stop at the nearest limit and do not wrap: 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The id of a section "<prefix>\<number>"; 0 for any other section.
long RecordIdOf(const CIniEx& ini, std::string_view sectionName, std::string_view prefix) {
  // For the prefix "Domains\3\Users", the section "Domains\3\Users\17" gives 17.
  // "Domains\3\Users\17\Perms" gives 0, as its parent is another section; so does a last part that
  // does not start with a number.
  const size_t slash = sectionName.rfind('\\');
  if (slash == std::string_view::npos || ini.CompareNames(sectionName.substr(0, slash), prefix) != 0) return 0;
  return static_cast<long>(ParseDecimal(sectionName.substr(slash + 1)));
}

}  // namespace

// Returns a copy made under the lock; a missing value is empty text.
std::string CRegFuncSrvr::Lookup(std::string_view section, std::string_view name, bool stats) {
  std::scoped_lock lock(fileLock_);
  return (stats ? stats_ : config_).Lookup(section, name, "");
}

bool CRegFuncSrvr::Store(std::string_view section, std::string_view name, std::string_view value, bool stats) {
  if (!opened_) return false;
  std::scoped_lock lock(fileLock_);
  StoreFile& file = stats ? stats_ : config_;
  // A stored value keeps the user-name index up with the configuration; any other change leaves it
  // behind, and it is made anew when next used.
  const bool indexed = !stats && userNames_.Follows(config_.Generation());
  // Whether the index was up to date had to be settled before this call, since afterwards it is
  // compared with a changed configuration.
  if (!file.Store(section, name, value)) {
    lastFileError_ = file.ErrorText();
    return false;
  }
  // Only an index that matched before the store can take in this single change; it is passed the
  // generation read after the store, so that it follows the configuration again.
  if (indexed) userNames_.NoteStore(config_.Ini(), section, name, value, config_.Generation());
  return true;
}

// Cuts the value at its first ";": "abc;def" gives "abc". Texts that may hold a ";" must be read
// with ReadStringWhole, as the user records are.
std::string CRegFuncSrvr::ReadString(std::string_view section, std::string_view name) {
  return std::string(BeforeComment(ReadStringWhole(section, name)));
}

std::string CRegFuncSrvr::ReadStringWhole(std::string_view section, std::string_view name) {
  if (!opened_) return {};
  return Lookup(section, name, false);
}

int32_t CRegFuncSrvr::ReadInt(std::string_view section, std::string_view name, int32_t def, bool stats) {
  // `def` is the answer while the store is not open; in an open store a missing value is empty
  // text and parses to 0.
  if (!opened_) return def;
  return ClampToInt32(ParseDecimal(Lookup(section, name, stats)));
}

bool CRegFuncSrvr::WriteString(std::string_view section, std::string_view name, std::string_view text) {
  return Store(section, name, text, false);
}

bool CRegFuncSrvr::WriteInt(std::string_view section, std::string_view name, int32_t value, bool stats) {
  return Store(section, name, std::to_string(value), stats);
}

int32_t CRegFuncSrvr::ReadSubInt(std::string_view base, std::string_view sub, std::string_view name, bool stats) {
  return ReadInt(SubSection(base, sub), name, 0, stats);
}

// Like ReadSubInt but without the clamp to 32 bits.
int64_t CRegFuncSrvr::ReadSubInt64(std::string_view base, std::string_view sub, std::string_view name) {
  if (!opened_) return 0;
  return ParseDecimal(Lookup(SubSection(base, sub), name, false));
}

bool CRegFuncSrvr::WriteSubInt64(std::string_view base, std::string_view sub, std::string_view name, int64_t value) {
  return WriteString(SubSection(base, sub), name, std::to_string(value));
}

bool CRegFuncSrvr::ValueExists(std::string_view section, std::string_view name) {
  if (!opened_) return false;
  std::scoped_lock lock(fileLock_);
  // The "-" stands for a missing value, so a value stored as empty text still exists.
  return BeforeComment(config_.Lookup(section, name, "-")) != "-";
}

// An empty name drops the section, any other name just that value. True means the store was open,
// not that something was there to drop. The statistics file is not touched; DeleteSubtree covers
// both.
bool CRegFuncSrvr::DeleteSection(std::string_view section, std::string_view name) {
  if (!opened_) return false;
  std::scoped_lock lock(fileLock_);
  if (!name.empty()) {
    config_.DropKey(section, name);
  } else {
    config_.DropSections(section);
  }
  return true;
}

long CRegFuncSrvr::FirstRecordId(std::string_view prefix, RecordCursor& cursor) {
  // The walk starts one after the cursor, so 0 makes section 1 the first one looked at.
  cursor.position = 0;
  return NextRecordId(prefix, cursor);
}

long CRegFuncSrvr::NextRecordId(std::string_view prefix, RecordCursor& cursor) {
  if (!opened_) return 0;
  std::scoped_lock lock(fileLock_);
  const CIniEx& ini = config_.Ini();
  const int last = ini.LastSectionIndex();
  for (int i = cursor.position + 1; i <= last; ++i) {
    const std::string name = ini.SectionNameAt(i);
    if (name.empty()) break;
    // 0 is both "not a record" and the end of the walk, so a record numbered 0 cannot be listed.
    if (const long id = RecordIdOf(ini, name, prefix); id != 0) {
      cursor.position = i;
      return id;
    }
  }
  // At the end the cursor moves to the last section, so a further call gives 0 again without a new
  // walk; it never moves back.
  cursor.position = std::max(last, cursor.position);
  return 0;
}

std::vector<long> CRegFuncSrvr::RecordIds(std::string_view prefix) {
  std::vector<long> ids;
  RecordCursor cursor;
  for (long id = FirstRecordId(prefix, cursor); id != 0; id = NextRecordId(prefix, cursor)) ids.push_back(id);
  return ids;
}

bool CRegFuncSrvr::DeleteSubtree(std::string_view section) {
  if (!opened_) return false;
  // The trailing backslash keeps neighbours apart: "Domains\3\" begins the names below domain 3
  // but not those of domain 30.
  const std::string below = std::string(section) + "\\";
  std::scoped_lock lock(fileLock_);
  for (StoreFile* file : {&config_, &stats_}) {
    // A file that is not open is passed over and does not make the result false.
    if (!file->IsOpen()) continue;
    file->DropSections(section);
    file->DropSections(below);
  }
  return true;
}

bool CRegFuncSrvr::DeleteDomain(uint32_t domainId) {
  std::scoped_lock lock(recordLock_);
  // A domain's users lie below its section and go with it; the record lock keeps them from being
  // saved meanwhile.
  return DeleteSubtree("Domains\\" + std::to_string(domainId));
}

bool CRegFuncSrvr::DeleteGroup(long groupId) {
  std::scoped_lock lock(recordLock_);
  return DeleteSubtree("Groups\\" + std::to_string(groupId));
}

bool CRegFuncSrvr::DeleteNotification(long notificationId) {
  // No record has the id 0.
  if (notificationId == 0) return false;
  std::scoped_lock lock(recordLock_);
  return DeleteSection("Notification\\" + std::to_string(notificationId));
}

bool CRegFuncSrvr::WriteStringList(std::span<const std::string> entries, std::string_view listName) {
  if (!opened_) return false;
  for (const std::string& entry : entries) {
    // The entries become the last part of section names, so a backslash would make ReadStringList
    // return only the text after it. All are checked before the old list is dropped; a refused
    // list changes nothing.
    if (entry.find_first_of("\\\r") != std::string::npos || !StoreFile::CanHold(entry)) return false;
  }
  std::scoped_lock lock(fileLock_);
  if (!config_.IsOpen()) return false;
  // The old list goes first, so entries missing from the new one do not survive.
  config_.DropSections(listName);
  bool ok = true;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    // Each entry is a section of its own: "abc" in the list "L" is stored as "L\abc" with an empty
    // value named "abc".
    ok = config_.Store(SubSection(listName, entry), entry, "") && ok;
  }
  return ok;
}

std::vector<std::string> CRegFuncSrvr::ReadStringList(std::string_view listName) {
  std::vector<std::string> entries;
  if (!opened_) return entries;
  std::scoped_lock lock(fileLock_);
  const CIniEx& ini = config_.Ini();
  // Walks the sections in file order and keeps the last part of each one directly below the list,
  // so "L\abc" gives "abc" and "L\abc\d" is passed over.
  for (int i = 1; i <= ini.LastSectionIndex(); ++i) {
    const std::string name = ini.SectionNameAt(i);
    if (name.empty()) break;
    const size_t slash = name.rfind('\\');
    if (slash == std::string::npos || ini.CompareNames(std::string_view(name).substr(0, slash), listName) != 0) {
      continue;
    }
    entries.push_back(name.substr(slash + 1));
  }
  return entries;
}

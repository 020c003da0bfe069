/*
 * Keeps an INI file in memory as UTF-8, in file order, and writes it back as ISO 8859-1. OpenIni
 * parses the bytes into sections and entries; lookups and changes then go through two indexes, and
 * WriteIni saves under a lock once something has changed. One index maps a section name to its
 * positions, the other sorts the entry positions of a section by name. Both hold positions in
 * vectors, so each insertion or removal must update vector and index together. Among duplicates,
 * the first section and the last entry of a name win.
 */
#include "store/CIniEx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>

#include "common/SystemInfo.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/UniqueFd.h"
#include "text/TextConvert.h"

namespace {

// Name of the section for lines above the first header; Serialize writes no header for it.
constexpr char kLeadingSection[] = " ";
constexpr char kEndOfText = '\x1A';
// How long a write waits for another process's write: 30 attempts 500 ms apart.
constexpr std::chrono::milliseconds kWriteLockWait{15000};
// Owner-only access for a file created here; WriteIni keeps the mode an existing file has.
constexpr mode_t kNewFileMode = 0600;

bool IsLineSpace(char c) {
  // 0xA0 is the no-break space of ISO 8859-1. This test suits raw file bytes only: in UTF-8 the
  // same byte can end a letter, such as "à" (C3 A0).
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\xA0';
}

// Also drops the carriage return of a CRLF ending. Leading blanks stay, so "  [a]" is read as an
// entry and not as a header.
std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && IsLineSpace(line.back())) line.remove_suffix(1);
  return line;
}

bool IsHeaderLine(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

char FoldCase(char c, bool withoutCase) {
  // Folds A to Z only, so "Ä" and "ä" remain different names even without case.
  return withoutCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// -1, 0 or 1 as `a` orders before, with or after `b` by bytes after FoldCase.
int CompareFolded(std::string_view a, std::string_view b, bool withoutCase) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    // Compared as unsigned, so bytes above 0x7F order after ASCII whether or not char is signed.
    const auto ca = static_cast<unsigned char>(FoldCase(a[i], withoutCase));
    const auto cb = static_cast<unsigned char>(FoldCase(b[i], withoutCase));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Why the file cannot hold `text`; empty when it can.
std::string UnstorableReason(std::string_view text) {
  std::string latin1;
  if (!IsValidUtf8(text)) return "the text is not valid UTF-8";
  if (!Utf8ToLatin1(text, latin1)) return "the text holds a character above U+00FF";
  // When the file is read back, a line feed would split the entry in two and 0x1A would end the
  // text there.
  if (latin1.find_first_of(std::string_view("\n\x1A", 2)) != std::string::npos) {
    return "the text holds a line feed or a 0x1A byte";
  }
  return "";
}

// Appends the ISO 8859-1 form of `text`; false when it has a character above U+00FF.
bool AppendLatin1(std::string& out, std::string_view text) {
  std::string latin1;
  if (!Utf8ToLatin1(text, latin1)) return false;
  out += latin1;
  return true;
}

mode_t ExistingModeOr(const std::filesystem::path& path, mode_t fallback) {
  struct stat st {};
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

std::string OpenFailureText(int err) {
  return "error=" + std::to_string(err) + ", " + GetErrorText(err);
}

std::string WriteFailureText(const std::filesystem::path& path, int err) {
  return "Can't open " + path.string() + " (error=" + std::to_string(err) + ")";
}

// Opens the file for reading and writing (creating it when asked) and checks that it is a regular
// file. Returns 0 or the errno of the failure.
int CheckOpenable(const std::filesystem::path& path, bool create) {
  // Asking for write access makes a file the process may not write fail at open, not at the first
  // save. O_NONBLOCK keeps the open from waiting on a special file, which the fstat below then
  // turns away.
  const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  platform::UniqueFd fd(::open(path.c_str(), flags, kNewFileMode));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

}  // namespace

bool CIniEx::OpenIni(const std::filesystem::path& path, bool create, bool namesWithoutCase) {
  // The open file's changes are written first; the open's own outcome is what gets reported.
  if (!path_.empty()) (void)WriteIni();
  // From here on a failed open leaves no file open: path_ stays empty and StoreValue refuses until
  // an open succeeds.
  Clear();
  SetError(0, "");
  namesWithoutCase_ = namesWithoutCase;
  // The hash and the equality carry the case rule, so the index is made anew and not just cleared.
  sectionIndex_ = SectionIndex(0, NameHash{namesWithoutCase}, NameEqual{namesWithoutCase});
  // Must come before Parse, which puts entries into sections_.back() and so needs one section to
  // exist.
  AppendSection(kLeadingSection);

  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  // Stored as an absolute path, so that a later change of the working directory does not send the
  // save elsewhere.
  const std::filesystem::path absolute = path.is_absolute() ? path : folder / path;
  if (const int err = CheckOpenable(absolute, create); err != 0) {
    // A missing file that was not to be created gives ENOENT with an empty text; other failures
    // carry a message.
    SetError(err, err == ENOENT && !create ? "" : OpenFailureText(err));
    return false;
  }
  std::string bytes;
  if (const int err = platform::ReadWholeFile(absolute, bytes); err != 0) {
    // Never keep a partly read file: writing it back would cut it.
    SetError(err, OpenFailureText(err));
    return false;
  }
  path_ = absolute;
  folderAtOpen_ = std::move(folder);
  Parse(bytes);
  return true;
}

void CIniEx::Parse(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find(kEndOfText));
  while (!bytes.empty()) {
    // A last line without a line feed ends with the bytes: for "a=1", `end` is 3 and the view
    // shrinks by 3, not 4.
    const size_t end = std::min(bytes.find('\n'), bytes.size());
    const std::string_view line = TrimLineEnd(bytes.substr(0, end));
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
    // Blank lines are not kept, so a save writes the file without them.
    if (line.empty()) continue;
    if (IsHeaderLine(line)) {
      AppendSection(Latin1ToUtf8(line.substr(1, line.size() - 2)));
      continue;
    }
    // The first "=" splits the line: "a=b=c" is name "a" with value "b=c". Without one, the whole
    // line is the name and the value stays empty.
    const size_t eq = line.find('=');
    Entry entry;
    entry.name = Latin1ToUtf8(line.substr(0, eq));
    if (eq != std::string_view::npos) entry.value = Latin1ToUtf8(line.substr(eq + 1));
    sections_.back().entries.push_back(std::move(entry));
  }
  // Sorting once at the end spares the shifting that an ordered insert for each parsed line would
  // cost.
  for (Section& section : sections_) IndexEntries(section);
}

bool CIniEx::Serialize(std::string& out) {
  out.clear();
  for (const Section& section : sections_) {
    if (!section.name.empty() && section.name != kLeadingSection) {
      out += '[';
      if (!AppendLatin1(out, section.name)) return false;
      out += "]\r\n";
    }
    for (const Entry& entry : section.entries) {
      if (!AppendLatin1(out, entry.name)) return false;
      if (!entry.name.empty()) out += '=';
      if (!AppendLatin1(out, entry.value)) return false;
      out += "\r\n";
    }
  }
  return true;
}

bool CIniEx::WriteIni() {
  SetError(0, "");
  // Without changes the file is left alone and no lock is taken.
  if (!modified_) return true;
  if (path_.empty()) {
    SetError(ENOENT, "No file is open");
    return false;
  }
  std::string bytes;
  // Done before locking, so a text that does not convert fails with the file untouched.
  if (!Serialize(bytes)) {
    SetError(EINVAL, WriteFailureText(path_, EINVAL));
    return false;
  }
  // The lock object lives until the method returns, so it spans both the reading of the mode and
  // the write.
  platform::FileLock lock(path_.string() + ".lock", kWriteLockWait);
  if (!lock.Held()) {
    SetError(lock.Error(), WriteFailureText(path_, lock.Error()));
    return false;
  }
  const mode_t mode = ExistingModeOr(path_, kNewFileMode);
  if (const int err = platform::WriteFileAtomically(path_, bytes, mode); err != 0) {
    SetError(err, WriteFailureText(path_, err));
    return false;
  }
  // Reset only after a successful write; after a failure the changes still count as unsaved and
  // the next call tries again.
  modified_ = false;
  return true;
}

bool CIniEx::ReloadIni() {
  if (path_.empty()) {
    SetError(ENOENT, "No file is open");
    return false;
  }
  // Read beside the contents: a file that cannot be read now (no descriptor free, say) leaves
  // them as they were, and a later reload tries again.
  CIniEx fresh;
  // `create` is true, so a file deleted in the meantime is made again and the reload succeeds with
  // empty contents.
  if (!fresh.OpenIni(path_, true, namesWithoutCase_)) {
    SetError(fresh.ErrorCode(), fresh.ErrorText());
    return false;
  }
  // Carries the folder noted at the original open past Clear, in place of the working directory at
  // the time of the reload.
  fresh.folderAtOpen_ = std::move(folderAtOpen_);
  // Unsaved changes are dropped here; unlike OpenIni, a reload does not write them first.
  Clear();
  sections_ = std::move(fresh.sections_);
  sectionIndex_ = std::move(fresh.sectionIndex_);
  path_ = std::move(fresh.path_);
  folderAtOpen_ = std::move(fresh.folderAtOpen_);
  SetError(0, "");
  return true;
}

void CIniEx::Clear() {
  sections_.clear();
  sectionIndex_.clear();
  path_.clear();
  folderAtOpen_.clear();
  modified_ = false;
}

std::string CIniEx::LookupValue(std::string_view section, std::string_view name,
                                std::string_view def) const {
  const int index = FindSection(section);
  if (index < 0) return std::string(def);
  const int key = FindKey(index, name);
  if (key < 0) return std::string(def);
  // A key that exists with an empty value gives "", not `def`.
  return sections_[static_cast<size_t>(index)].entries[static_cast<size_t>(key)].value;
}

bool CIniEx::StoreValue(std::string_view section, std::string_view name, std::string_view value) {
  if (path_.empty()) {
    // No errno stands behind this refusal, so the code is 0 and the false result and the text
    // report it.
    SetError(0, "No file is open");
    return false;
  }
  // All three texts are checked before anything changes, so a refused store leaves no new empty
  // section behind.
  for (const std::string_view text : {section, name, value}) {
    if (const std::string reason = UnstorableReason(text); !reason.empty()) {
      SetError(0, "Can't store \"" + std::string(name) + "\" in [" + std::string(section) +
                      "]: " + reason);
      return false;
    }
  }
  SetError(0, "");
  int index = FindSection(section);
  if (index < 0) {
    AppendSection(std::string(section));
    index = LastSectionIndex();
    modified_ = true;
  }
  // Taken only now, because AppendSection may reallocate sections_ and leave an earlier reference
  // dangling.
  Section& target = sections_[static_cast<size_t>(index)];
  const int key = FindKey(index, name);
  if (key < 0) {
    target.entries.push_back(Entry{std::string(name), std::string(value)});
    IndexAppendedEntry(target);
    modified_ = true;
  } else if (std::string& old = target.entries[static_cast<size_t>(key)].value; old != value) {
    // Reached only when the value differs, so storing the same value again causes no write.
    old = value;
    modified_ = true;
  }
  return true;
}

bool CIniEx::StoreIntValue(std::string_view section, std::string_view name, int32_t value) {
  return StoreValue(section, name, std::to_string(value));
}

bool CIniEx::DropKey(std::string_view section, std::string_view name) {
  const int index = FindSection(section);
  if (index < 0) return false;
  const int key = FindKey(index, name);
  if (key < 0) return false;
  Section& target = sections_[static_cast<size_t>(index)];
  // Must precede the erase, since UnindexEntry reads the name from the entry. With a=1 and a=2 in
  // one section, the first call drops a=2 and lookups then find 1.
  UnindexEntry(target, key);
  target.entries.erase(target.entries.begin() + key);
  modified_ = true;
  return true;
}

bool CIniEx::DropSection(std::string_view section) {
  const int index = FindSection(section);
  if (index < 0) return false;
  // Before the erase for the same reason: the name is looked up through sections_.
  UnindexSection(index);
  sections_.erase(sections_.begin() + index);
  modified_ = true;
  return true;
}

std::string CIniEx::SectionNameAt(int index) const {
  if (index < 0 || index > LastSectionIndex()) return "";
  return sections_[static_cast<size_t>(index)].name;
}

int CIniEx::FindSection(std::string_view name) const {
  const auto found = sectionIndex_.find(name);
  // front() relies on UnindexSection removing a name along with its last position, so a list found
  // here is not empty. Positions ascend, which makes this the first section of the name.
  return found == sectionIndex_.end() ? -1 : found->second.front();
}

// Returns -2 for a section position out of range and -1 for an unknown name. For entries b, a, b
// the sorted positions are 1, 0, 2: "b" ends past the last of them and gives 2, while "ab" lands
// after "a", whose name differs, and gives -1.
int CIniEx::FindKey(int sectionIndex, std::string_view name) const {
  if (sectionIndex < 0 || sectionIndex > LastSectionIndex()) return -2;
  const Section& section = sections_[static_cast<size_t>(sectionIndex)];
  const auto past = PastName(section, name);
  if (past == section.byName.begin()) return -1;
  const int last = *(past - 1);
  return CompareNames(section.entries[static_cast<size_t>(last)].name, name) == 0 ? last : -1;
}

int CIniEx::CompareNames(std::string_view a, std::string_view b) const {
  return CompareFolded(a, b, namesWithoutCase_);
}

// Folds as NameEqual does, because names that compare equal must hash alike or the map would miss
// them.
size_t CIniEx::NameHash::operator()(std::string_view name) const {
  // FNV-1a over the folded bytes.
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(FoldCase(c, withoutCase));
    hash *= 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
}

bool CIniEx::NameEqual::operator()(std::string_view a, std::string_view b) const {
  return CompareFolded(a, b, withoutCase) == 0;
}

void CIniEx::AppendSection(std::string name) {
  sections_.push_back(Section{std::move(name), {}, {}});
  // A new section has the highest position, so appending it keeps the list of its name ascending.
  sectionIndex_[sections_.back().name].push_back(LastSectionIndex());
}

// Takes one position out and moves the later ones down. For sections A, B, A, removing position 0
// turns A's list {0, 2} into {1} and B's {1} into {0}.
void CIniEx::UnindexSection(int index) {
  const auto named = sectionIndex_.find(sections_[static_cast<size_t>(index)].name);
  std::erase(named->second, index);
  if (named->second.empty()) sectionIndex_.erase(named);
  for (auto& named : sectionIndex_) {
    for (int& i : named.second) i -= i > index ? 1 : 0;
  }
}

void CIniEx::IndexEntries(Section& section) const {
  section.byName.resize(section.entries.size());
  std::iota(section.byName.begin(), section.byName.end(), 0);
  // The sort must be stable: entries of one name stay in file order, which lets FindKey take the
  // last of them.
  std::stable_sort(section.byName.begin(), section.byName.end(), [&](int a, int b) {
    return CompareNames(section.entries[static_cast<size_t>(a)].name,
                        section.entries[static_cast<size_t>(b)].name) < 0;
  });
}

// Expects the new entry to be at the end of `entries` already.
void CIniEx::IndexAppendedEntry(Section& section) const {
  const int index = static_cast<int>(section.entries.size()) - 1;
  // After every entry of its name: the last of them in file order.
  const auto at = PastName(section, section.entries.back().name);
  section.byName.insert(section.byName.begin() + (at - section.byName.cbegin()), index);
}

void CIniEx::UnindexEntry(Section& section, int index) const {
  // A view into the entry itself, so the entry must stay in place until this method is done.
  const std::string_view name = section.entries[static_cast<size_t>(index)].name;
  const auto at = std::find(FirstOfName(section, name), PastName(section, name), index);
  section.byName.erase(section.byName.begin() + (at - section.byName.cbegin()));
  // Closes the gap left by the entry: without entry 1, positions {0, 2} become {0, 1}.
  for (int& i : section.byName) i -= i > index ? 1 : 0;
}

// Together with PastName this brackets the entries of one name: for sorted names a, b, b, c and
// "b" they point at offsets 1 and 3. Both are binary searches and need byName sorted by
// CompareNames under the current case rule.
std::vector<int>::const_iterator CIniEx::FirstOfName(const Section& section,
                                                     std::string_view name) const {
  return std::lower_bound(
      section.byName.begin(), section.byName.end(), name, [&](int entry, std::string_view wanted) {
        return CompareNames(section.entries[static_cast<size_t>(entry)].name, wanted) < 0;
      });
}

std::vector<int>::const_iterator CIniEx::PastName(const Section& section,
                                                  std::string_view name) const {
  return std::upper_bound(
      section.byName.begin(), section.byName.end(), name, [&](std::string_view wanted, int entry) {
        // upper_bound passes the wanted name first and the element second, the reverse of
        // lower_bound.
        return CompareNames(wanted, section.entries[static_cast<size_t>(entry)].name) < 0;
      });
}

void CIniEx::SetError(int code, std::string text) {
  errorCode_ = code;
  errorText_ = std::move(text);
}

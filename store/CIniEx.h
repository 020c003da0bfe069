#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One INI-style text file held in memory: an ordered list of sections, each an ordered list of
// name and value entries; duplicate section and entry names are kept. The file is read whole when
// opened and written whole, only when something changed.
//
// File format: ISO 8859-1 bytes, CR LF lines (LF also ends a line when reading), a 0x1A byte ends
// the text. Trailing white space of a line is dropped and empty lines are skipped. "[name]" starts
// a new section; any other line is an entry "name=value" (a line without "=" is a name with an
// empty value). Lines before the first header belong to the leading section " " (index 0), which is
// written without a header. Text in memory is UTF-8.
//
// Writes go to a temporary file that is synced and renamed over the file, under the lock file
// "<file>.lock", so a crash never leaves a cut file and two processes never interleave.
//
// Sections are found by name through an index, and each section's entries through one of its own,
// both kept with the content by every change, so no look-up walks the sections or the entries.
//
// The object holds no lock of its own: its owner serialises the calls. Failures are reported
// through ErrorText(), which the caller logs or shows.
class CIniEx {
public:
  CIniEx() = default;
  CIniEx(const CIniEx&) = delete;
  CIniEx& operator=(const CIniEx&) = delete;

  // Writes and clears a file that is already open, then reads `path`. With `create` a missing file
  // is created empty. False when the file cannot be opened or read; a missing file opened without
  // `create` fails with ErrorCode() ENOENT and an empty ErrorText().
  [[nodiscard]] bool OpenIni(const std::filesystem::path& path, bool create,
                             bool namesWithoutCase = true);

  // Writes the whole file when modified. False when the write failed; the object then stays
  // modified so that a later write tries again.
  [[nodiscard]] bool WriteIni();

  // Drops the content without writing it and reads the same file again, creating it when it is
  // missing. False when no file is open or the reading failed (the content stays as it was).
  [[nodiscard]] bool ReloadIni();

  // Drops every section and entry and the file path; clears the modified flag.
  void Clear();

  // The value of the last entry of that name in the first section of that name, whole; `def` when
  // the section or the entry is missing.
  [[nodiscard]] std::string LookupValue(std::string_view section, std::string_view name,
                                        std::string_view def) const;

  // Sets the entry, creating the section and the entry as needed; the object becomes modified when
  // the stored text changes in any byte. Refused (false, ErrorText() says why) while no file is
  // open, and for text the file cannot hold: invalid UTF-8, a character above U+00FF, a line feed
  // or a 0x1A byte.
  [[nodiscard]] bool StoreValue(std::string_view section, std::string_view name,
                                std::string_view value);

  // StoreValue with the number as decimal text.
  [[nodiscard]] bool StoreIntValue(std::string_view section, std::string_view name, int32_t value);

  // Removes the last entry of that name in the first section of that name; true when one was
  // removed.
  bool DropKey(std::string_view section, std::string_view name);

  // Removes the first section of that name with its entries; true when one was removed.
  bool DropSection(std::string_view section);

  // Name of the section at `index`; empty past the last section.
  [[nodiscard]] std::string SectionNameAt(int index) const;

  // Index of the first section of that name, or -1.
  [[nodiscard]] int FindSection(std::string_view name) const;

  // Index of the last entry of that name in the section; -1 when there is none, -2 when the section
  // index is past the last section.
  [[nodiscard]] int FindKey(int sectionIndex, std::string_view name) const;

  // 0 when equal: without regard to the case of "A"-"Z" when names are compared without case,
  // else exactly. Otherwise negative or positive like strcmp.
  [[nodiscard]] int CompareNames(std::string_view a, std::string_view b) const;

  // Index of the last section; -1 while the object is empty.
  [[nodiscard]] int LastSectionIndex() const { return static_cast<int>(sections_.size()) - 1; }

  // Absolute path of the open file; empty while no file is open.
  [[nodiscard]] const std::filesystem::path& FilePath() const { return path_; }
  // The process's current folder when the file was opened; a relative path was resolved against it.
  [[nodiscard]] const std::filesystem::path& FolderAtOpen() const { return folderAtOpen_; }
  [[nodiscard]] bool Modified() const { return modified_; }

  // errno of the last failure of OpenIni, ReloadIni or WriteIni; 0 after a success and after a
  // refused StoreValue.
  [[nodiscard]] int ErrorCode() const { return errorCode_; }
  // Text of the last failure of any operation, for the caller's log; empty when there is nothing
  // to report.
  [[nodiscard]] const std::string& ErrorText() const { return errorText_; }

private:
  struct Entry {
    std::string name;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // Indices of `entries` ordered by name (CompareNames), those of one name in file order.
    std::vector<int> byName;
  };
  // Hash and equality of names as CompareNames compares them.
  struct NameHash {
    using is_transparent = void;
    NameHash() : withoutCase(true) {}
    explicit NameHash(bool withoutCaseOfNames) : withoutCase(withoutCaseOfNames) {}
    size_t operator()(std::string_view name) const;
    bool withoutCase;
  };
  struct NameEqual {
    using is_transparent = void;
    NameEqual() : withoutCase(true) {}
    explicit NameEqual(bool withoutCaseOfNames) : withoutCase(withoutCaseOfNames) {}
    bool operator()(std::string_view a, std::string_view b) const;
    bool withoutCase;
  };
  // Each section name with the indices of its sections, ascending.
  using SectionIndex = std::unordered_map<std::string, std::vector<int>, NameHash, NameEqual>;

  void Parse(std::string_view bytes);
  [[nodiscard]] bool Serialize(std::string& out);
  void SetError(int code, std::string text);
  // Index upkeep. A section or an entry is indexed after it was appended and unindexed before it
  // is removed.
  void AppendSection(std::string name);
  void UnindexSection(int index);
  void IndexEntries(Section& section) const;
  void IndexAppendedEntry(Section& section) const;
  void UnindexEntry(Section& section, int index) const;
  // Where entries of that name start and end in `section.byName`.
  [[nodiscard]] std::vector<int>::const_iterator FirstOfName(const Section& section,
                                                             std::string_view name) const;
  [[nodiscard]] std::vector<int>::const_iterator PastName(const Section& section,
                                                          std::string_view name) const;

  std::vector<Section> sections_;
  SectionIndex sectionIndex_;
  bool namesWithoutCase_ = true;
  std::filesystem::path path_;
  std::filesystem::path folderAtOpen_;
  bool modified_ = false;
  int errorCode_ = 0;
  std::string errorText_;
};

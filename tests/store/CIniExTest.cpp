/*
 * Checks CIniEx, which reads a text file of sections and entries into memory, answers lookups by
 * name, takes edits and writes the file back. The fixture holds a temporary folder, the path of
 * config.dat in it and one CIniEx object; a test puts bytes in the file, opens it, edits the
 * object and compares the bytes on disk. Edits reach the disk through WriteIni or when another
 * file is opened, while a reload drops them. Tables of cases run several inputs through the same
 * object, and the last test kills a writing child process and reads what it left.
 */
#include "store/CIniEx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/AtomicFile.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::string_literals;

// Uses EXPECT because ASSERT needs a function that returns void. After a failed read the test goes
// on with whatever `bytes` holds.
std::string ReadBytes(const std::filesystem::path& path) {
  std::string bytes;
  EXPECT_EQ(platform::ReadWholeFile(path, bytes), 0);
  return bytes;
}

// A failed ASSERT here ends just this helper, not the test that called it.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  ASSERT_EQ(platform::WriteFileAtomically(path, bytes, 0644), 0);
}

// Makes the object write itself without changing its content.
void ForceWrite(CIniEx& ini, const std::string& section, const std::string& name) {
  // Two stores are needed because storing the text an entry already has does not mark the object
  // modified. A missing entry reads as "" here, so it goes to "x" and back to "" and then exists
  // with an empty value; a caller that wants the old content back has to drop it.
  const std::string value = ini.LookupValue(section, name, "");
  ASSERT_TRUE(ini.StoreValue(section, name, value + "x"));
  ASSERT_TRUE(ini.StoreValue(section, name, value));
  // The flag stays set even though the value is back to what it was, since it records edits and
  // does not compare with the file.
  ASSERT_TRUE(ini.Modified());
  ASSERT_TRUE(ini.WriteIni()) << ini.ErrorText();
}

class CIniExTest : public ::testing::Test {
protected:
  // Writes `bytes` as the file and opens it.
  void Open(const std::string& bytes) {
    WriteBytes(file_, bytes);
    ASSERT_TRUE(ini_.OpenIni(file_, false)) << ini_.ErrorText();
  }

  // The order of these members matters: file_ is built from home_, and ini_, declared last, is
  // destroyed first, while the folder still exists.
  kest::test::TempHome home_;
  std::filesystem::path file_ = home_.path() / "config.dat";
  CIniEx ini_;
};

// One input and the exact bytes expected after a first and a second pass of reading and writing.
struct RoundTripCase {
  const char* label;
  std::string input;
  std::string written;
  std::string rewritten;  // after reading `written` back; empty when the same
};

TEST_F(CIniExTest, WritesBackWhatItReadByteForByte) {
  // Lies both in a value and in a name, so a byte lost or changed in either conversion between
  // file and memory shows up. The run contains 0xA0, which is cut only at the end of a line.
  std::string allHighBytes;
  // The counter is an int because a char could not go past 0xFF to end the loop.
  for (int b = 0x80; b <= 0xFF; ++b) allHighBytes += static_cast<char>(b);
  // The expected bytes show what one pass normalises: line ends become CR LF, a bare name gains
  // "=", trailing blanks and text from 0x1A on are gone, and the header of a section with an empty
  // name is not written. In the first case "c=4" therefore lands under the second [Global] when
  // the file is read again. An indented "[x]" and a line starting with ";" are plain names.
  const RoundTripCase cases[] = {
      {"CR LF lines, duplicates, leading section, empty header, bare name, 0x1A tail",
       "lead=1\r\n[Global]\r\na=1\r\nA=2\r\nflag\r\n[Global]\r\nb=3\r\n[]\r\nc=4\r\n=bare\r\n"
       "\x1A[After]\r\nx=y\r\n"s,
       "lead=1\r\n[Global]\r\na=1\r\nA=2\r\nflag=\r\n[Global]\r\nb=3\r\nc=4\r\nbare\r\n"s,
       // The entry without a name comes back as a name without a value.
       "lead=1\r\n[Global]\r\na=1\r\nA=2\r\nflag=\r\n[Global]\r\nb=3\r\nc=4\r\nbare=\r\n"s},
      {"LF lines", "lead=1\n[Global]\na=1\nA=2\nflag\n[Global]\nb=3\n"s,
       "lead=1\r\n[Global]\r\na=1\r\nA=2\r\nflag=\r\n[Global]\r\nb=3\r\n"s, ""},
      {"ISO 8859-1 bytes", "[Global]\r\nv="s + allHighBytes + "\r\n" + allHighBytes + "=x\r\n",
       "[Global]\r\nv="s + allHighBytes + "\r\n" + allHighBytes + "=x\r\n", ""},
      {"trailing white space, blank lines, indented header, comment-like line",
       "[Global]\r\na = b \t\xA0\r\n\r\n   \r\n  [x]\r\n;note\r\nv=1;2\r\n"s,
       "[Global]\r\na = b\r\n  [x]=\r\n;note=\r\nv=1;2\r\n"s, ""},
      {"entries only, no header", "a=1\r\nb=2\r\n"s, "a=1\r\nb=2\r\n"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous round ended with a successful WriteIni, so the object has no pending edits that
    // opening could write over the new bytes.
    Open(c.input);
    // The section is named by the text of the last header. In the LF case that is "Global", a name
    // used twice, so the probe goes into the first of the two sections.
    ForceWrite(ini_, ini_.SectionNameAt(ini_.LastSectionIndex()), "probe");
    // Takes the probe out again; the drop counts as a change, which is what makes the next
    // WriteIni write.
    ASSERT_TRUE(ini_.DropKey(ini_.SectionNameAt(ini_.LastSectionIndex()), "probe"));
    ASSERT_TRUE(ini_.WriteIni());
    EXPECT_EQ(ReadBytes(file_), c.written);
    // Reads the normalised bytes, so that the second half shows whether writing them again is
    // stable.
    ASSERT_TRUE(ini_.ReloadIni());
    ForceWrite(ini_, ini_.SectionNameAt(ini_.LastSectionIndex()), "probe");
    ASSERT_TRUE(ini_.DropKey(ini_.SectionNameAt(ini_.LastSectionIndex()), "probe"));
    ASSERT_TRUE(ini_.WriteIni());
    EXPECT_EQ(ReadBytes(file_), c.rewritten.empty() ? c.written : c.rewritten);
  }
}

TEST_F(CIniExTest, KeepsSectionsAndEntriesAsRead) {
  Open("lead=0\r\n[Global]\r\na=1\r\n[Global]\r\nb=2\r\n[]\r\nc=3\r\n=bare\r\nflag\r\n"s);
  // Index 0 is the leading section for entries before a header, so three headers give a last index
  // of 3. The repeated [Global] is not merged.
  ASSERT_EQ(ini_.LastSectionIndex(), 3);
  EXPECT_EQ(ini_.SectionNameAt(0), " ");
  EXPECT_EQ(ini_.SectionNameAt(1), "Global");
  EXPECT_EQ(ini_.SectionNameAt(2), "Global");
  EXPECT_EQ(ini_.SectionNameAt(3), "");
  // An index past the end gives an empty name, the same answer as the section "[]" at index 3.
  EXPECT_EQ(ini_.SectionNameAt(4), "");
  EXPECT_EQ(ini_.LookupValue(" ", "lead", "-"), "0");
  EXPECT_EQ(ini_.LookupValue("", "bare", "-"), "-") << "a line starting with = has an empty name";
  // "=bare" is held as an empty name with the value "bare", whereas "flag" is a name with an empty
  // value.
  EXPECT_EQ(ini_.LookupValue("", "", "-"), "bare");
  EXPECT_EQ(ini_.LookupValue("", "flag", "-"), "");
  // A result from 0 up is the position in the section, -1 means no such entry and -2 means no such
  // section.
  EXPECT_EQ(ini_.FindKey(3, "c"), 0);
  EXPECT_EQ(ini_.FindKey(3, "missing"), -1);
  EXPECT_EQ(ini_.FindKey(4, "c"), -2);
  EXPECT_FALSE(ini_.Modified());
}

struct LookupCase {
  const char* section;
  const char* name;
  const char* expected;
};

TEST_F(CIniExTest, LookupFollowsTheNameRules) {
  Open(
      "[Global]\r\nkey = value\r\nName=first\r\nNAME=second\r\ncmd=run.sh; echo done\r\n"
      "[global]\r\nlater=1\r\n[Other]\r\nx=\xE9\r\n"s);
  const LookupCase cases[] = {
      {"Global", "key", "-"},                  // the name ends with a blank
      {"Global", "key ", " value"},            // and the value starts with one
      {"Global", "name", "second"},            // the later of two names differing in case wins
      {"GLOBAL", "Name", "second"},            // sections compare without case
      {"Global", "cmd", "run.sh; echo done"},  // the whole value, ";" included
      {"Global", "later", "-"},                // only the first section of a name is searched
      {"Missing", "key", "-"},
      {"Global", "missing", "-"},
      {"Other", "x", "\xC3\xA9"},  // ISO 8859-1 in the file, UTF-8 in memory
  };
  // "-" is the fallback handed to LookupValue, so an expected "-" means not found, as opposed to
  // found but empty.
  for (const auto& c : cases) {
    EXPECT_EQ(ini_.LookupValue(c.section, c.name, "-"), c.expected) << c.section << "/" << c.name;
  }
}

TEST_F(CIniExTest, NamesCompareExactlyWhenAsked) {
  WriteBytes(file_, "[Global]\r\nName=1\r\n");
  // The third argument turns off matching without case, for section names as well as entry names.
  ASSERT_TRUE(ini_.OpenIni(file_, false, false));
  EXPECT_EQ(ini_.LookupValue("Global", "name", "-"), "-");
  EXPECT_EQ(ini_.LookupValue("global", "Name", "-"), "-");
  EXPECT_EQ(ini_.LookupValue("Global", "Name", "-"), "1");
  EXPECT_NE(ini_.CompareNames("a", "A"), 0);
}

TEST_F(CIniExTest, StoreMarksModifiedOnAnyByteDifference) {
  Open("[Global]\r\nPath=/srv/Pub\r\n");
  ASSERT_TRUE(ini_.StoreValue("Global", "Path", "/srv/Pub"));
  EXPECT_FALSE(ini_.Modified()) << "the same text changes nothing";
  // The names match without case and only the value is replaced, so the written file keeps the
  // spelling "Global" and "Path".
  ASSERT_TRUE(ini_.StoreValue("global", "PATH", "/srv/pub"));
  EXPECT_TRUE(ini_.Modified()) << "a change of letter case is a change";
  ASSERT_TRUE(ini_.WriteIni());
  EXPECT_EQ(ReadBytes(file_), "[Global]\r\nPath=/srv/pub\r\n");
  EXPECT_FALSE(ini_.Modified());
}

TEST_F(CIniExTest, StoreAppendsNewSectionsAndEntriesAtTheEnd) {
  Open("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
  // A new entry goes to the end of its section, here before [B], while a new section goes to the
  // end of the file.
  ASSERT_TRUE(ini_.StoreValue("A", "z", "3"));
  ASSERT_TRUE(ini_.StoreValue("New", "v", "caf\xC3\xA9"));
  ASSERT_TRUE(ini_.StoreIntValue("New", "n", -5));
  ASSERT_TRUE(ini_.WriteIni());
  // The two UTF-8 bytes C3 A9 given for the value become the single byte E9 in the file.
  EXPECT_EQ(ReadBytes(file_), "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\n[New]\r\nv=caf\xE9\r\nn=-5\r\n");
}

TEST_F(CIniExTest, StoreRefusesTextTheFileCannotHold) {
  Open("[Global]\r\na=1\r\n");
  // The file holds one byte for each character, so U+00FF is the highest that fits. Line feed and
  // 0x1A fit in a byte but would change how the text is read back.
  const std::string refused[] = {
      "\xC4\x80",      // U+0100
      "\xE2\x82\xAC",  // the euro sign
      "\xE9",          // not UTF-8
      "one\ntwo",      // would start a new line
      "cut\x1A"
      "here",  // would end the text
  };
  for (const auto& value : refused) {
    // The same text is tried as value, entry name and section name, because each of them ends up
    // in the file.
    EXPECT_FALSE(ini_.StoreValue("Global", "a", value));
    EXPECT_FALSE(ini_.ErrorText().empty());
    EXPECT_FALSE(ini_.StoreValue("Global", value, "1"));
    EXPECT_FALSE(ini_.StoreValue(value, "a", "1"));
  }
  // A refused store leaves no trace: neither the flag nor the old value changes.
  EXPECT_FALSE(ini_.Modified());
  EXPECT_EQ(ini_.LookupValue("Global", "a", "-"), "1");
  EXPECT_TRUE(ini_.StoreValue("Global", "a", "\xC3\xBF\r"));  // U+00FF and a lone CR are fine
}

TEST_F(CIniExTest, StoreWithoutOpenFileIsRefused) {
  EXPECT_FALSE(ini_.StoreValue("Global", "a", "1"));
  EXPECT_EQ(ini_.LookupValue("Global", "a", "def"), "def");
  EXPECT_FALSE(ini_.Modified());
}

TEST_F(CIniExTest, DropRemovesLastEntryAndFirstSection) {
  Open("[S]\r\nk=1\r\nk=2\r\n[T]\r\nt=1\r\n[S]\r\nk=3\r\n");
  // Takes out k=2, the entry a lookup would find, so the earlier k=1 becomes visible.
  EXPECT_TRUE(ini_.DropKey("S", "K"));
  EXPECT_EQ(ini_.LookupValue("S", "k", "-"), "1");
  EXPECT_FALSE(ini_.DropKey("S", "missing"));
  EXPECT_TRUE(ini_.DropSection("s"));
  // With the first [S] gone the order is leading section 0, [T] 1 and the second [S] 2.
  EXPECT_EQ(ini_.FindSection("S"), 2);
  EXPECT_EQ(ini_.LookupValue("S", "k", "-"), "3");
  EXPECT_FALSE(ini_.DropSection("none"));
  ASSERT_TRUE(ini_.WriteIni());
  EXPECT_EQ(ReadBytes(file_), "[T]\r\nt=1\r\n[S]\r\nk=3\r\n");
}

TEST_F(CIniExTest, RememberedSectionFollowsDroppedSections) {
  Open("[A]\r\na=1\r\n[B]\r\nb=2\r\n");
  // This lookup makes B, at index 2, the section last used. Dropping A moves B to index 1, so a
  // remembered index that did not follow would miss it.
  EXPECT_EQ(ini_.LookupValue("B", "b", "-"), "2");
  ASSERT_TRUE(ini_.DropSection("A"));
  EXPECT_EQ(ini_.LookupValue("B", "b", "-"), "2");
  ASSERT_TRUE(ini_.StoreValue("B", "c", "3"));
  // Position 1, after "b", shows that the entry was added to the existing B and not to a new
  // section.
  EXPECT_EQ(ini_.FindKey(ini_.FindSection("B"), "c"), 1);
}

// One edit in a case; fields that a kind of step does not use are left as "".
struct IndexStep {
  enum class Kind { kStore, kDropKey, kDropSection, kReplaceFileAndReload };
  Kind kind;
  const char* section;  // for kReplaceFileAndReload: the new file
  const char* name;
  const char* value;
};

// A file, the edits made to it in order, and what lookups and the written bytes must show
// afterwards.
struct IndexCase {
  const char* label;
  bool withoutCase;
  std::string file;
  std::vector<IndexStep> steps;
  std::vector<LookupCase> lookups;  // after the steps; "-" for missing
  std::string written;
};

// The first section of that name, found by walking the sections.
int FirstSectionByWalk(const CIniEx& ini, std::string_view name) {
  // Compares one by one with the object's own name rule and does not use FindSection, which makes
  // it an independent answer to check FindSection against.
  for (int i = 0; i <= ini.LastSectionIndex(); ++i) {
    if (ini.CompareNames(ini.SectionNameAt(i), name) == 0) return i;
  }
  return -1;
}

// Every section is found where a walk finds it, by its own name and by other letter cases.
void ExpectSectionsFoundAsByWalk(const CIniEx& ini) {
  for (int i = 0; i <= ini.LastSectionIndex(); ++i) {
    std::string upper = ini.SectionNameAt(i);
    std::string lower = upper;
    // The cast to unsigned char is required: std::toupper is undefined for a negative char, which
    // bytes above 0x7F can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When names compare exactly, a changed spelling may exist nowhere; both sides then have to
    // give -1.
    for (const std::string& name : {ini.SectionNameAt(i), upper, lower}) {
      EXPECT_EQ(ini.FindSection(name), FirstSectionByWalk(ini, name)) << name;
    }
  }
}

TEST_F(CIniExTest, FindsSectionsAndEntriesThroughEveryEdit) {
  using Kind = IndexStep::Kind;
  // In the first case, dropping "k" removes K=2, storing "K" turns k=1 into k=4 in the first [S],
  // and dropping "S" removes that section with it. The later [s] is now the first match, so k
  // reads 3 and "new" is added there. With exact names the same kind of drop leaves no "S", so the
  // next store appends a new section at the end.
  const IndexCase cases[] = {
      {"duplicate sections and names without case",
       true,
       "[S]\r\nk=1\r\nK=2\r\n[T]\r\nt=1\r\n[s]\r\nk=3\r\n",
       {{Kind::kDropKey, "S", "k", ""},
        {Kind::kStore, "s", "K", "4"},
        {Kind::kDropSection, "S", "", ""},
        {Kind::kStore, "S", "new", "5"},
        {Kind::kStore, "U", "u", "6"}},
       {{"S", "k", "3"}, {"s", "NEW", "5"}, {"U", "u", "6"}, {"T", "t", "1"}, {"T", "k", "-"}},
       "[T]\r\nt=1\r\n[s]\r\nk=3\r\nnew=5\r\n[U]\r\nu=6\r\n"},
      {"exact names",
       false,
       "[S]\r\nk=1\r\n[s]\r\nk=2\r\nK=3\r\n",
       {{Kind::kStore, "s", "K", "4"},
        {Kind::kDropKey, "s", "k", ""},
        {Kind::kDropSection, "S", "", ""},
        {Kind::kStore, "S", "k", "5"}},
       {{"S", "k", "5"}, {"s", "k", "-"}, {"s", "K", "4"}, {"S", "K", "-"}},
       "[s]\r\nK=4\r\n[S]\r\nk=5\r\n"},
      {"entries of one name among others, dropped and stored",
       true,
       "[S]\r\nb=1\r\na=1\r\nB=2\r\nc=1\r\na=2\r\n",
       {{Kind::kDropKey, "S", "a", ""},
        {Kind::kDropKey, "S", "b", ""},
        {Kind::kStore, "S", "A", "3"},
        {Kind::kStore, "S", "d", "4"},
        {Kind::kDropKey, "S", "C", ""},
        {Kind::kStore, "S", "b", "5"}},
       {{"S", "a", "3"}, {"S", "B", "5"}, {"S", "d", "4"}, {"S", "c", "-"}},
       "[S]\r\nb=5\r\na=3\r\nd=4\r\n"},
      {"a reload replaces the content",
       true,
       "[A]\r\na=1\r\n",
       {{Kind::kStore, "B", "b", "2"},
        {Kind::kReplaceFileAndReload, "[B]\r\nb=9\r\n[A]\r\na=8\r\n[a]\r\na=7\r\n", "", ""},
        {Kind::kStore, "a", "A", "6"},
        {Kind::kDropSection, "B", "", ""}},
       {{"A", "a", "6"}, {"B", "b", "-"}},
       "[A]\r\na=6\r\n[a]\r\na=7\r\n"},
      {"the leading section and an empty name",
       true,
       "lead=1\r\n[]\r\n=x\r\n[Z]\r\nz=1\r\n",
       {{Kind::kStore, " ", "lead2", "2"}, {Kind::kDropSection, "", "", ""}},
       {{" ", "lead2", "2"}, {" ", "LEAD", "1"}, {"", "", "-"}, {"z", "Z", "1"}},
       "lead=1\r\nlead2=2\r\n[Z]\r\nz=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteBytes(file_, c.file);
    ASSERT_TRUE(ini_.OpenIni(file_, false, c.withoutCase));
    for (const IndexStep& step : c.steps) {
      switch (step.kind) {
        case Kind::kStore:
          ASSERT_TRUE(ini_.StoreValue(step.section, step.name, step.value));
          break;
        case Kind::kDropKey:
          ASSERT_TRUE(ini_.DropKey(step.section, step.name)) << step.name;
          break;
        case Kind::kDropSection:
          ASSERT_TRUE(ini_.DropSection(step.section)) << step.section;
          break;
        case Kind::kReplaceFileAndReload:
          // For this kind of step, `section` carries the whole text of the new file.
          WriteBytes(file_, step.section);
          ASSERT_TRUE(ini_.ReloadIni());
          break;
      }
      // Checked after each step and not just at the end, so a wrong index is reported at the edit
      // that caused it.
      ExpectSectionsFoundAsByWalk(ini_);
    }
    for (const auto& l : c.lookups) {
      EXPECT_EQ(ini_.LookupValue(l.section, l.name, "-"), l.expected) << l.section << "/" << l.name;
    }
    // Also clears the modified flag before the next case puts its own bytes in the same file and
    // opens it.
    ASSERT_TRUE(ini_.WriteIni());
    EXPECT_EQ(ReadBytes(file_), c.written);
  }
}

TEST_F(CIniExTest, MissingFileWithoutCreateFailsAtOnceAndSilently) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ini_.OpenIni(home_.path() / "none.dat", false));
  // The time limit shows that a missing file is reported without a long wait or repeated tries.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(ini_.ErrorCode(), ENOENT);
  // Only the code tells the caller that the file is missing; the text stays empty and no path is
  // kept.
  EXPECT_TRUE(ini_.ErrorText().empty());
  EXPECT_TRUE(ini_.FilePath().empty());
  // The failed open leaves the object usable for another one.
  ASSERT_TRUE(ini_.OpenIni(file_, true));
  EXPECT_EQ(ini_.LastSectionIndex(), 0) << "only the leading section";
}

TEST_F(CIniExTest, CreateMakesAnEmptyPrivateFile) {
  ASSERT_TRUE(ini_.OpenIni(file_, true));
  EXPECT_EQ(ini_.FilePath(), file_);
  EXPECT_EQ(ReadBytes(file_), "");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ini_.LookupValue("Global", "a", "d"), "d");
}

TEST_F(CIniExTest, OpenReportsAFileThatCannotBeRead) {
  // A folder exists but cannot be read as a file, so unlike a missing file this sets an error
  // text.
  EXPECT_FALSE(ini_.OpenIni(home_.path(), false));
  EXPECT_EQ(ini_.ErrorCode(), EISDIR);
  EXPECT_EQ(ini_.ErrorText(), "error=21, Is a directory");
  // Creating a file does not create its parent folder, and with create asked for, ENOENT does come
  // with a text.
  EXPECT_FALSE(ini_.OpenIni(home_.path() / "no" / "config.dat", true));
  EXPECT_EQ(ini_.ErrorText(), "error=2, No such file or directory");
}

TEST_F(CIniExTest, WriteOnlyWhenModifiedAndKeepsTheFileMode) {
  Open("[A]\r\na=1\r\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  WriteBytes(file_, "changed elsewhere");
  // WriteBytes passes mode 0644, so the mode is set again to start from a known 0640.
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  // WriteIni succeeds without touching the file when nothing is modified, so the foreign text
  // survives. After the store it replaces that text with the content in memory, without merging.
  EXPECT_TRUE(ini_.WriteIni());
  EXPECT_EQ(ReadBytes(file_), "changed elsewhere") << "nothing changed, nothing written";
  ASSERT_TRUE(ini_.StoreValue("A", "a", "2"));
  ASSERT_TRUE(ini_.WriteIni());
  EXPECT_EQ(ReadBytes(file_), "[A]\r\na=2\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(CIniExTest, FailedWriteIsReportedAndStaysModified) {
  const auto folder = home_.path() / "gone";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(ini_.OpenIni(folder / "config.dat", true));
  ASSERT_TRUE(ini_.StoreValue("A", "a", "1"));
  // Takes away the folder under the open file, so the write has nowhere to go.
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(ini_.WriteIni());
  EXPECT_EQ(ini_.ErrorText(), "Can't open " + (folder / "config.dat").string() + " (error=2)");
  // The edit is still pending, and the second WriteIni can therefore write it without a new store.
  EXPECT_TRUE(ini_.Modified());
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_TRUE(ini_.WriteIni());
  EXPECT_EQ(ReadBytes(folder / "config.dat"), "[A]\r\na=1\r\n");
}

TEST_F(CIniExTest, ReloadDiscardsChangesAndReadsTheFileAgain) {
  Open("[A]\r\na=1\r\n");
  ASSERT_TRUE(ini_.StoreValue("A", "a", "2"));
  WriteBytes(file_, "[A]\r\na=3\r\n");
  ASSERT_TRUE(ini_.ReloadIni());
  EXPECT_FALSE(ini_.Modified());
  EXPECT_EQ(ini_.LookupValue("A", "a", "-"), "3");
  std::filesystem::remove(file_);
  ASSERT_TRUE(ini_.ReloadIni()) << "a missing file is created again";
  EXPECT_TRUE(std::filesystem::exists(file_));
  ini_.Clear();
  // Clear forgets the file, so there is nothing to read again.
  EXPECT_FALSE(ini_.ReloadIni());
}

TEST_F(CIniExTest, AReloadThatCannotReadTheFileKeepsTheContents) {
  Open("[A]\r\na=1\r\n");
  const auto aside = home_.path() / "aside.dat";
  std::filesystem::rename(file_, aside);
  // A folder under the file's name makes reading fail with EISDIR, whereas a file that is merely
  // missing would be created anew and the reload would succeed.
  ASSERT_TRUE(std::filesystem::create_directory(file_));
  EXPECT_FALSE(ini_.ReloadIni());
  EXPECT_EQ(ini_.ErrorCode(), EISDIR);
  // The old content has to stay until the new has been read; clearing first would lose it here.
  EXPECT_EQ(ini_.LookupValue("A", "a", "-"), "1");
  EXPECT_EQ(ini_.FilePath(), file_);
  std::filesystem::remove(file_);
  WriteBytes(aside, "[A]\r\na=2\r\n");
  std::filesystem::rename(aside, file_);
  ASSERT_TRUE(ini_.ReloadIni());
  EXPECT_EQ(ini_.LookupValue("A", "a", "-"), "2");
}

TEST_F(CIniExTest, OpeningAnotherFileWritesTheFirst) {
  Open("[A]\r\na=1\r\n");
  ASSERT_TRUE(ini_.StoreValue("A", "a", "2"));
  const auto other = home_.path() / "other.dat";
  // Opening writes the pending a=2 to the first file before the content is replaced.
  ASSERT_TRUE(ini_.OpenIni(other, true));
  EXPECT_EQ(ReadBytes(file_), "[A]\r\na=2\r\n");
  EXPECT_EQ(ini_.LookupValue("A", "a", "-"), "-");
}

TEST_F(CIniExTest, RelativePathResolvesAgainstTheFolderAtOpen) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  ASSERT_TRUE(ini_.OpenIni(std::filesystem::relative(file_, cwd), true));
  // The stored path is the folder joined with the relative path as given, so any ".." parts stay
  // in it.
  EXPECT_EQ(ini_.FilePath(), cwd / std::filesystem::relative(file_, cwd));
  EXPECT_EQ(ini_.FolderAtOpen(), cwd);
}

// Writes config.dat over and over in a child process, kills it at some point of a write, and
// checks that the file left behind is one complete version.
TEST_F(CIniExTest, WriterKilledMidWriteLeavesAFileThatParses) {
  constexpr int kEntries = 400;
  // Makes the file about 56 KB (400 sections of some 140 bytes), so that a write takes long enough
  // to be interrupted.
  const std::string padding(120, 'p');
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Removes the last round's file, so the wait below sees only what this round's child wrote.
    std::filesystem::remove(file_);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves by _exit or by the signal alone, so it never returns into the test
      // framework or runs the fixture's destructors, which would act on the parent's folder.
      CIniEx writer;
      if (!writer.OpenIni(file_, true)) ::_exit(2);
      for (int pass = 1;; ++pass) {
        for (int i = 0; i < kEntries; ++i) {
          if (!writer.StoreValue("Users\\" + std::to_string(i), "pass",
                                 std::to_string(pass) + padding)) {
            ::_exit(3);
          }
        }
        if (!writer.StoreIntValue("Global", "pass", pass) || !writer.WriteIni()) ::_exit(4);
      }
    }
    // Let it write a few complete versions, then kill it at a moment that moves each round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Opening with create makes an empty file first, so a size above zero marks the first finished
    // write.
    while (!std::filesystem::exists(file_) || std::filesystem::file_size(file_) == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gives 3, 10, 17, 24, 31 and 38 ms over the six rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ended writer did not get killed. The message shows the raw wait status, so exit code 3
    // appears as 768.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << status;

    CIniEx reader;
    ASSERT_TRUE(reader.OpenIni(file_, false)) << reader.ErrorText();
    const std::string pass = reader.LookupValue("Global", "pass", "");
    ASSERT_FALSE(pass.empty());
    // The leading section has index 0, the users 1 to 400 and Global 401.
    EXPECT_EQ(reader.LastSectionIndex(), kEntries + 1);
    for (int i = 0; i < kEntries; ++i) {
      // Each value must carry the pass number stored under Global, which rules out a file mixed
      // from two passes.
      ASSERT_EQ(reader.LookupValue("Users\\" + std::to_string(i), "pass", ""), pass + padding) << i;
    }
  }
}

}  // namespace

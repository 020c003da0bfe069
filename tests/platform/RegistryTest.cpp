/*
 * Checks the registry through its public calls and through the text file behind it. Most tests
 * write with one Registry in a fresh temporary home and read the values back; others put their own
 * text in the file first, to see what the parser accepts. Calls that change something return 0 or
 * an errno value, while plain reads return an empty optional for a value that is missing or of the
 * other type. The empty key path names the root, and a backslash separates a key from its subkey.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>

#include "platform/AtomicFile.h"
#include "tests/support/TempHome.h"

namespace {

using platform::Registry;

TEST(RegistryTest, DwordsRoundTripAndMissingValuesReadAsAbsent) {
  kest::test::TempHome home;
  Registry reg;
  EXPECT_FALSE(reg.ReadDword("Global", "dbr").has_value());
  EXPECT_FALSE(reg.KeyExists("Global"));
  EXPECT_EQ(reg.ReadDword("Global", "dbr").value_or(0), 0u);

  // The values include both ends of the 32-bit range.
  for (const uint32_t value : {0u, 1u, 1000000000u, 4294967295u}) {
    ASSERT_EQ(reg.WriteDword("Global", "dbr", value), 0);
    EXPECT_EQ(reg.ReadDword("Global", "dbr"), value);
  }
  EXPECT_TRUE(reg.KeyExists("Global"));
  EXPECT_FALSE(reg.ReadDword("Global", "udbr").has_value());
  EXPECT_FALSE(reg.ReadDword("Other", "dbr").has_value());
  EXPECT_FALSE(reg.ReadString("Global", "dbr").has_value()) << "a DWORD is no string";

  struct stat st {};
  ASSERT_EQ(::stat(reg.file().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reg.file(), home.path() / "registry");
}

TEST(RegistryTest, StringsWithAnyBytesRoundTrip) {
  kest::test::TempHome home;
  Registry reg;
  // The length 13 takes in the NUL that ends the literal, so that text has a NUL inside and one at
  // its end. The UTF-8 literal is split because the hex escape would otherwise swallow the "be"
  // that follows. "%41%zz%" looks like escapes but has to come back letter for letter.
  const std::string texts[] = {
      "",
      "/var/lib/kest/config.dat",
      "  leading and trailing blanks  ",
      "100% =sz:[x] ; # \\ \\\\",
      "line\nbreak\r\nand\ttab",
      std::string("nul\0byte\x01\x7f\x80\xff", 13),
      "\xc3\xbc"
      "ber UTF-8",
      "%41%zz%",
      std::string(70000, 'x'),
  };
  int n = 0;
  for (const std::string& text : texts) {
    const std::string name = "v" + std::to_string(n++);
    ASSERT_EQ(reg.WriteString("Global", name, text), 0);
  }
  // Reading starts only after the last write, so each write also had to keep the values before it.
  n = 0;
  for (const std::string& text : texts) {
    EXPECT_EQ(reg.ReadString("Global", "v" + std::to_string(n++)), text);
  }
}

TEST(RegistryTest, OddKeyAndValueNamesRoundTrip) {
  kest::test::TempHome home;
  Registry reg;
  const std::string names[] = {"", "a b", "x=y", "[x]", ";c", "#d", "%20", std::string("n\0\n", 3)};
  const std::string keys[] = {"", "Global", "A b\\[c]", "Sub\\Key % ;#", "k\nx"};
  // The counter gives each of the 40 pairs of key and name its own number, so two pairs that fell
  // together in the file would show as a wrong value.
  uint32_t v = 1;
  for (const auto& key : keys) {
    for (const auto& name : names) ASSERT_EQ(reg.WriteDword(key, name, v++), 0);
  }
  v = 1;
  for (const auto& key : keys) {
    for (const auto& name : names) EXPECT_EQ(reg.ReadDword(key, name), v++) << key << "/" << name;
  }
}

TEST(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstCase) {
  kest::test::TempHome home;
  Registry reg;
  ASSERT_EQ(reg.WriteString("", "Cfg", "/a"), 0);
  ASSERT_EQ(reg.WriteString("", "CFG", "/b"), 0);
  ASSERT_EQ(reg.WriteDword("GLOBAL", "Run", 1), 0);
  EXPECT_EQ(reg.ReadString("", "cfg"), "/b");
  EXPECT_EQ(reg.ReadDword("global", "run"), 1u);
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(reg.file(), text), 0);
  // The line keeps the name as first written, "Cfg", with the text of the second write.
  EXPECT_NE(text.find("Cfg=sz:/b"), std::string::npos) << text;
  EXPECT_EQ(text.find("CFG"), std::string::npos) << text;
}

TEST(RegistryTest, WriteReplacesAValueOfTheOtherType) {
  kest::test::TempHome home;
  Registry reg;
  ASSERT_EQ(reg.WriteString("Global", "exe", "/usr/bin/kest"), 0);
  // A name holds one value whatever its type, so the string is gone and not hidden behind the
  // number.
  ASSERT_EQ(reg.WriteDword("Global", "exe", 5), 0);
  EXPECT_EQ(reg.ReadDword("Global", "exe"), 5u);
  EXPECT_FALSE(reg.ReadString("Global", "exe").has_value());
}

TEST(RegistryTest, DeleteValueKeepsTheKey) {
  kest::test::TempHome home;
  Registry reg;
  ASSERT_EQ(reg.WriteDword("Global", "dbr", 1), 0);
  ASSERT_EQ(reg.WriteDword("Global", "udrl", 1), 0);
  // Deleting ignores case as well: "DBR" removes "dbr".
  EXPECT_EQ(reg.DeleteValue("Global", "DBR"), 0);
  EXPECT_FALSE(reg.ReadDword("Global", "dbr").has_value());
  EXPECT_EQ(reg.ReadDword("Global", "udrl"), 1u);
  EXPECT_EQ(reg.DeleteValue("Global", "udrl"), 0);
  // The key outlives its last value, so an empty key has to be kept in the file.
  EXPECT_TRUE(reg.KeyExists("Global"));
  EXPECT_EQ(reg.DeleteValue("Global", "udrl"), ENOENT);
  EXPECT_EQ(reg.DeleteValue("None", "udrl"), ENOENT);
}

TEST(RegistryTest, DeleteKeyRemovesItsSubkeysOnly) {
  kest::test::TempHome home;
  Registry reg;
  // "AB" begins with the same letter as "A" but is no subkey of it, and "B\A" only ends in it.
  // Both must outlive the deletion of "a".
  for (const char* key : {"", "A", "A\\B", "A\\B\\C", "AB", "B\\A"}) {
    ASSERT_EQ(reg.WriteDword(key, "v", 1), 0) << key;
  }
  EXPECT_EQ(reg.DeleteKey("a"), 0);
  for (const char* gone : {"A", "A\\B", "A\\B\\C"}) EXPECT_FALSE(reg.KeyExists(gone)) << gone;
  for (const char* kept : {"", "AB", "B\\A"}) EXPECT_EQ(reg.ReadDword(kept, "v"), 1u) << kept;
  EXPECT_EQ(reg.DeleteKey("A"), ENOENT);
  // The other keys all lie below the root, so deleting it empties the registry.
  EXPECT_EQ(reg.DeleteKey(""), 0);
  for (const char* gone : {"", "AB", "B\\A"}) EXPECT_FALSE(reg.KeyExists(gone)) << gone;
}

TEST(RegistryTest, MalformedKeyPathsAreRefused) {
  kest::test::TempHome home;
  Registry reg;
  uint32_t previous = 7;
  // An empty part makes a path malformed, be it at the start, at the end or between two
  // backslashes. The empty path itself is valid.
  for (const char* key : {"\\Global", "Global\\", "A\\\\B", "\\"}) {
    EXPECT_EQ(reg.WriteDword(key, "v", 1), EINVAL) << key;
    EXPECT_EQ(reg.WriteString(key, "v", "x"), EINVAL) << key;
    EXPECT_EQ(reg.DeleteKey(key), EINVAL) << key;
    EXPECT_EQ(reg.ExchangeDword(key, "v", 1, previous), EINVAL) << key;
  }
  // A refused exchange leaves the caller's variable alone, and a refused write does not even
  // create the file.
  EXPECT_EQ(previous, 7u);
  EXPECT_FALSE(std::filesystem::exists(reg.file()));
}

TEST(RegistryTest, ExchangeReturnsThePreviousValue) {
  kest::test::TempHome home;
  Registry reg;
  uint32_t previous = 99;
  ASSERT_EQ(reg.ExchangeDword("Global", "udbr", 1, previous), 0);
  EXPECT_EQ(previous, 0u) << "a missing value was 0";
  ASSERT_EQ(reg.ExchangeDword("Global", "udbr", 0, previous), 0);
  EXPECT_EQ(previous, 1u);
  EXPECT_EQ(reg.ReadDword("Global", "udbr"), 0u);
  ASSERT_EQ(reg.WriteString("Global", "dbr", "1"), 0);
  // The string "1" is not converted: the exchange reports 0 as the previous value and replaces the
  // string with the number 2.
  ASSERT_EQ(reg.ExchangeDword("Global", "dbr", 2, previous), 0);
  EXPECT_EQ(previous, 0u) << "a string is not a set DWORD";
  EXPECT_EQ(reg.ReadDword("Global", "dbr"), 2u);
}

TEST(RegistryTest, HandEditedFileIsRead) {
  kest::test::TempHome home;
  Registry reg;
  // The text mixes both line ends and puts blanks around names, headers and numbers. "Cfg" stands
  // before the first header and so belongs to the root.
  const std::string text =
      "; comment\r\n"
      "Cfg=sz:/etc/kest/config.dat\r\n"
      "\r\n"
      "  [ Global ]  \r\n"
      "  dbr = dword: 1 \r\n"
      "# another comment\n"
      "exe= sz:/usr/bin/kest \n"
      "[Other]\n"
      "x=dword:3\n"
      "[global]\n"
      "udrl=dword:4\n"
      "dbr=dword:5\n";
  ASSERT_EQ(platform::WriteFileAtomically(reg.file(), text), 0);
  EXPECT_EQ(reg.ReadString("", "Cfg"), "/etc/kest/config.dat");
  EXPECT_EQ(reg.ReadDword("Global", "dbr"), 5u) << "a later line wins";
  EXPECT_EQ(reg.ReadDword("Global", "udrl"), 4u) << "a repeated key merges";
  // Blanks before "sz:" are dropped, but what follows it is taken as it stands, with the blank at
  // the end.
  EXPECT_EQ(reg.ReadString("Global", "exe"), "/usr/bin/kest ");
  EXPECT_EQ(reg.ReadDword("Other", "x"), 3u);
}

TEST(RegistryTest, GarbageLinesAreSkippedAndGoodOnesKept) {
  kest::test::TempHome home;
  Registry reg;
  // Each line from "b" to "h" breaks one rule: 4294967296 is one more than 32 bits can hold, "%4"
  // is an escape cut short, and "%zz" has no hex digits. The header with raw bytes is given a
  // length because it contains a NUL, and the last line has no line end.
  const std::string text = std::string(
                               "[Global]\n"
                               "a=dword:1\n"
                               "no equals sign\n"
                               "b=dword:-1\n"
                               "c=dword:4294967296\n"
                               "d=dword:12x\n"
                               "e=dword:\n"
                               "f=sz:%4\n"
                               "g=sz:%zz\n"
                               "h=qword:1\n"
                               "%=dword:1\n"
                               "[Global\n"
                               "j=dword:9\n"
                               "[\\bad\\]\n"
                               "i=dword:1\n"
                               "[") +
                           std::string("\0\xff\x01]\n", 5) + std::string(100000, '[') + "\n" +
                           "[Next]\nk=sz:ok\nl=sz:cut without line end";
  ASSERT_EQ(platform::WriteFileAtomically(reg.file(), text), 0);
  EXPECT_EQ(reg.ReadDword("Global", "a"), 1u);
  for (const char* name : {"b", "c", "d", "e", "f", "g", "h", "%"}) {
    EXPECT_FALSE(reg.ReadDword("Global", name).has_value()) << name;
    EXPECT_FALSE(reg.ReadString("Global", name).has_value()) << name;
  }
  // "[\bad\]" is a complete header with a malformed path. Its values must not fall to the key
  // before it, so "i" is not found in "Global".
  EXPECT_FALSE(reg.ReadDword("Global", "i").has_value()) << "values below a bad header are skipped";
  EXPECT_EQ(reg.ReadDword("Global", "j"), 9u) << "a line without a closing ] is no header";
  EXPECT_EQ(reg.ReadString("Next", "k"), "ok");
  EXPECT_EQ(reg.ReadString("Next", "l"), "cut without line end");

  // This write puts out the whole file again from what was parsed, so the good values have to
  // survive it.
  ASSERT_EQ(reg.WriteDword("Global", "z", 2), 0);
  EXPECT_EQ(reg.ReadDword("Global", "a"), 1u) << "a change keeps the good values";
  EXPECT_EQ(reg.ReadString("Next", "k"), "ok");
}

TEST(RegistryTest, EveryCutOfTheFileKeepsItsWholeLines) {
  kest::test::TempHome home;
  Registry reg;
  ASSERT_EQ(reg.WriteString("", "Cfg", "/var/lib/kest/config.dat"), 0);
  ASSERT_EQ(reg.WriteDword("Global", "dbr", 123456), 0);
  ASSERT_EQ(reg.WriteString("Global", "odd", std::string("x\n%\0y", 5)), 0);
  std::string full;
  ASSERT_EQ(platform::ReadWholeFile(reg.file(), full), 0);
  // Gives the position just after the line that ends in the given text; the 1 counts its line
  // feed.
  const auto lineEnd = [&](std::string_view line) { return full.find(line) + line.size() + 1; };
  const size_t cfgEnd = lineEnd("config.dat");
  const size_t dbrEnd = lineEnd("123456");
  // Cuts the file at each length from 0 to the whole, as if a write had stopped there.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    ASSERT_EQ(platform::WriteFileAtomically(reg.file(), full.substr(0, cut)), 0);
    const auto cfg = reg.ReadString("", "Cfg");
    const auto dbr = reg.ReadDword("Global", "dbr");
    if (cut >= cfgEnd) {
      EXPECT_EQ(cfg, "/var/lib/kest/config.dat") << cut;
    }
    // A shorter cut is read but not judged, since one within the digits could leave a smaller
    // number that is valid in itself.
    if (cut >= dbrEnd) {
      EXPECT_EQ(dbr, 123456u) << cut;
    }
  }
}

TEST(RegistryTest, CheckedReadTellsAnUnreadableFileFromAMissingValue) {
  kest::test::TempHome home;
  Registry reg;
  // It starts with a value so that the first call has to clear it: a missing value gives 0 and an
  // empty optional.
  std::optional<uint32_t> value = 7u;
  EXPECT_EQ(reg.ReadDwordChecked("Global", "run", value), 0) << "no file yet";
  EXPECT_FALSE(value.has_value());
  ASSERT_EQ(reg.WriteDword("Global", "run", 1), 0);
  EXPECT_EQ(reg.ReadDwordChecked("Global", "run", value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(reg.ReadDwordChecked("Global", "other", value), 0);
  EXPECT_FALSE(value.has_value());
  // A folder in the file's place cannot be read.
  Registry unreadable(home.path(), home.path() / "lock");
  // The error is what tells this case from a missing value, as the optional is empty in both.
  EXPECT_EQ(unreadable.ReadDwordChecked("Global", "run", value), EISDIR);
  EXPECT_FALSE(value.has_value());
}

}  // namespace

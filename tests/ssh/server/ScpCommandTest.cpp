// Word splitting of scp and cp command lines, scp flags and the scp control lines.
#include "ssh/server/ScpCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/server/ScpControlLine.h"

namespace {

using ssh::ScpControlLine;
using ssh::ScpLineResult;
using ssh::ScpRequest;

// Quoted and bare pieces that touch form one word, so a'b c'"d"e gives "ab cde". Inside double
// quotes a backslash disappears only before a quote or another backslash: "a\"b\\c\d" gives
// a"b\c\d. A backslash before a line break vanishes with it. A pair of empty quotes yields one
// empty word, while an empty line yields no words.
TEST(ScpCommandTest, SplitShellWordsRemovesQuotesAsShDoes) {
  struct Case {
    std::string line;
    bool ok;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"scp  -t\t/a", true, {"scp", "-t", "/a"}},
      {"cp 'my file' \"other file\"", true, {"cp", "my file", "other file"}},
      {"a'b c'\"d\"e", true, {"ab cde"}},
      {"'it'\\''s'", true, {"it's"}},
      {"\"a\\\"b\\\\c\\d\"", true, {"a\"b\\c\\d"}},
      {"a\\ b", true, {"a b"}},
      {"a \\\n b", true, {"a", "b"}},
      {"''", true, {""}},
      {"'$HOME' \"*\"", true, {"$HOME", "*"}},
      {"", true, {}},
      {"'open", false, {}},
      {"\"open", false, {}},
      {"end\\", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> words;
    EXPECT_EQ(ssh::SplitShellWords(c.line, words), c.ok);
    // After a failed split the words are not compared, so callers should not rely on what the
    // vector then holds.
    if (c.ok) {
      EXPECT_EQ(words, c.words);
    }
  }
}

// Flags may stand alone or be bundled (-pf), "--" ends them so that "-dash" is a path, and exactly
// one of -t and -f has to be present. The path comes back as typed, with the slash of "dir/" kept.
TEST(ScpCommandTest, ParseScpCommandTakesFlagsAndOnePath) {
  struct Case {
    std::string command;
    bool ok;
    ScpRequest::Mode mode;
    bool preserve;
    bool recursive;
    bool folder;
    std::string path;
  };
  using M = ScpRequest::Mode;
  const std::vector<Case> cases = {
      {"scp -t /in/new.txt", true, M::kSink, false, false, false, "/in/new.txt"},
      {"scp -v -p -f -- -dash", true, M::kSource, true, false, false, "-dash"},
      {"scp -pf '/my docs/a b.txt'", true, M::kSource, true, false, false, "/my docs/a b.txt"},
      {"scp -r -d -t dir/", true, M::kSink, false, true, true, "dir/"},
      {"scp -t .", true, M::kSink, false, false, false, "."},
      {"scp -t", false, M::kSink, false, false, false, ""},
      {"scp -t a b", false, M::kSink, false, false, false, ""},
      {"scp -x -t a", false, M::kSink, false, false, false, ""},
      {"scp -tf a", false, M::kSink, false, false, false, ""},
      {"scp -p a", false, M::kSink, false, false, false, ""},
      {"scpx -t a", false, M::kSink, false, false, false, ""},
      {"scp -t 'a", false, M::kSink, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ScpRequest request;
    std::string error;
    ASSERT_EQ(ssh::ParseScpCommand(c.command, request, error), c.ok) << error;
    // For refused commands the mode, flag and path columns are only fillers; what counts is that
    // an error text was given.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(request.preserveTimes, c.preserve);
    EXPECT_EQ(request.recursive, c.recursive);
    EXPECT_EQ(request.targetIsFolder, c.folder);
    EXPECT_EQ(request.path, c.path);
  }
}

TEST(ScpCommandTest, ParseCopyCommandNeedsTwoPaths) {
  std::string from;
  std::string to;
  std::string error;
  ASSERT_TRUE(ssh::ParseCopyCommand("cp \"a b.txt\" 'c d.txt'", from, to, error));
  EXPECT_EQ(from, "a b.txt");
  EXPECT_EQ(to, "c d.txt");
  // One path, three paths and an unclosed quote each have to fail.
  EXPECT_FALSE(ssh::ParseCopyCommand("cp a", from, to, error));
  EXPECT_FALSE(ssh::ParseCopyCommand("cp a b c", from, to, error));
  EXPECT_FALSE(ssh::ParseCopyCommand("cp 'a b", from, to, error));
}

// A size of 9223372036854775807 is accepted and one more is refused instead of wrapping. A line
// without its newline asks for more bytes, but only up to kScpMaxLine: the last case passes that
// length with no newline and is refused.
TEST(ScpControlLineTest, ParsesEveryKindAndRefusesMalformedLines) {
  struct Case {
    std::string text;
    ScpLineResult result;
    ScpControlLine::Kind kind;
    int64_t size;
    std::string name;
  };
  using K = ScpControlLine::Kind;
  using R = ScpLineResult;
  const std::vector<Case> cases = {
      {"C0644 5 new.txt\nDATA", R::kLine, K::kFile, 5, "new.txt"},
      {"C0600 9223372036854775807 big\n", R::kLine, K::kFile, INT64_MAX, "big"},
      {"C0644 0 a b\n", R::kLine, K::kFile, 0, "a b"},
      {"D0755 0 dir\n", R::kLine, K::kFolder, 0, "dir"},
      {"E\n", R::kLine, K::kEndFolder, 0, ""},
      {"T1700000000 0 1600000000 0\n", R::kLine, K::kTimes, 0, ""},
      {"\1scp: x: No such file\n", R::kLine, K::kWarning, 0, "scp: x: No such file"},
      {"\2fatal\n", R::kLine, K::kFatal, 0, "fatal"},
      {"C0644 5 new.t", R::kNeedMore, K::kFile, 0, ""},
      {"C0644 9223372036854775808 big\n", R::kBad, K::kFile, 0, ""},
      {"C0644 -5 x\n", R::kBad, K::kFile, 0, ""},
      {"C0644 0x10 x\n", R::kBad, K::kFile, 0, ""},
      {"C0644 5\n", R::kBad, K::kFile, 0, ""},
      {"C064 5 x\n", R::kBad, K::kFile, 0, ""},
      {"C0648 5 x\n", R::kBad, K::kFile, 0, ""},
      {"C0644 5 a/b\n", R::kBad, K::kFile, 0, ""},
      {"C0644 5 ..\n", R::kBad, K::kFile, 0, ""},
      {"C0644 5 .\n", R::kBad, K::kFile, 0, ""},
      {"T1 1000000 1 0\n", R::kBad, K::kTimes, 0, ""},
      {"T1 0 1\n", R::kBad, K::kTimes, 0, ""},
      {"Ex\n", R::kBad, K::kEndFolder, 0, ""},
      {"X\n", R::kBad, K::kFile, 0, ""},
      {"\n", R::kBad, K::kFile, 0, ""},
      {"C0644 1 " + std::string(ssh::kScpMaxLine, 'n'), R::kBad, K::kFile, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    ScpControlLine line;
    size_t used = 0;
    std::string error;
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(c.text.data()),
                                        c.text.size());
    ASSERT_EQ(ssh::ParseScpControlLine(data, line, used, error), c.result);
    if (c.result == R::kBad) {
      EXPECT_FALSE(error.empty());
    }
    // The consumed count and the parsed fields are checked only for a complete line, so the other
    // rows hold fillers there.
    if (c.result != R::kLine) continue;
    // The count includes the newline but nothing after it: "C0644 5 new.txt" has 15 characters, so
    // 16 are used and "DATA" stays for the caller to read as file content.
    EXPECT_EQ(used, c.text.find('\n') + 1);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.size, c.size);
    EXPECT_EQ(line.name, c.name);
  }
}

TEST(ScpControlLineTest, BuildsFileAndTimesLines) {
  // The mode is a full st_mode; its file type bits are dropped, so 0100644 is written as 0644.
  EXPECT_EQ(ssh::ScpFileLine(0100644, 12, "a b"), "C0644 12 a b\n");
  EXPECT_EQ(ssh::ScpTimesLine(1700000000, 1600000000), "T1700000000 0 1600000000 0\n");
}

}  // namespace

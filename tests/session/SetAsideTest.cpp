#include "session/SetAside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/ReservedNames.h"
#include "tests/support/CallSeam.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// A site (KEST_HOME) with the folder "files" holding "a.txt", opened, and the lines a set-aside
// reports.
class SetAsideTest : public ::testing::Test {
protected:
  void SetUp() override {
    files = fs::canonical(home.path()) / "files";
    fs::create_directories(files);
    std::ofstream(files / "a.txt") << "a";
    ASSERT_EQ(platform::FolderFd::Open(files.string(), folder), 0);
  }

  session::SetAside Aside(const std::string& name) {
    return session::SetAside(folder, name,
                             [this](const std::string& line) { lines.push_back(line); });
  }

  // The entries of a reserved name in "files".
  std::vector<fs::path> Reserved() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(files)) {
      if (session::IsReservedName(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
  }

  // The notes standing in the site's notes folder.
  size_t Notes() const {
    const fs::path notes = home.path() / "uploads";
    return fs::exists(notes) ? static_cast<size_t>(std::distance(fs::directory_iterator(notes),
                                                                 fs::directory_iterator()))
                             : 0;
  }

  kest::test::TempHome home;
  fs::path files;
  platform::FolderFd folder;
  std::vector<std::string> lines;
};

TEST_F(SetAsideTest, AnEntryAsideLiesUnderAReservedNameNotedUntilItIsMovedOrRemoved) {
  {
    session::SetAside aside = Aside("a.txt");
    ASSERT_EQ(aside.Take(), 0);
    EXPECT_FALSE(fs::exists(files / "a.txt"));
    ASSERT_EQ(Reserved().size(), 1u);
    EXPECT_EQ(Notes(), 1u);
    struct statx info {};
    ASSERT_EQ(aside.Stat(info), 0);
    EXPECT_TRUE(S_ISREG(info.stx_mode));
    ASSERT_EQ(aside.MoveTo(folder, "b.txt"), 0);
    EXPECT_TRUE(Reserved().empty());
    EXPECT_EQ(Notes(), 0u);
  }
  EXPECT_TRUE(fs::exists(files / "b.txt"));
  EXPECT_FALSE(fs::exists(files / "a.txt"));  // nothing went back

  {
    session::SetAside aside = Aside("b.txt");
    ASSERT_EQ(aside.Take(), 0);
    ASSERT_EQ(aside.Remove(), 0);
  }
  EXPECT_TRUE(fs::is_empty(files));
  EXPECT_EQ(Notes(), 0u);
  EXPECT_EQ(Aside("missing").Take(), ENOENT);
  EXPECT_TRUE(lines.empty());
}

// What is aside goes back under its name when the change does not go on, and where another entry
// took the name meanwhile it stays under the reserved name, said where, and keeps its note for the
// start that finds the name free; a move over another entry is refused, and the entry stays aside
// for its way back.
TEST_F(SetAsideTest, WhatIsAsideGoesBackOrStaysOutOfReachWhenItsNameIsTaken) {
  {
    session::SetAside aside = Aside("a.txt");
    ASSERT_EQ(aside.Take(), 0);
    std::ofstream(files / "other.txt") << "other";
    EXPECT_EQ(aside.MoveTo(folder, "other.txt"), EEXIST);
  }
  EXPECT_TRUE(fs::exists(files / "a.txt"));
  EXPECT_TRUE(Reserved().empty());

  session::SetAside aside = Aside("a.txt");
  ASSERT_EQ(aside.Take(), 0);
  fs::create_directory(files / "a.txt");
  aside.PutBack();
  const std::vector<fs::path> kept = Reserved();
  ASSERT_EQ(kept.size(), 1u);
  std::ifstream in(kept[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
  EXPECT_EQ(lines, std::vector<std::string>{"Kept '" + kept[0].string() +
                                            "' out of reach: its name 'a.txt' was taken meanwhile "
                                            "(File exists)"});
  EXPECT_EQ(Notes(), 1u);
  fs::remove(files / "a.txt");
  EXPECT_EQ(session::SettleReservedNotes().putBack, 1u);
  EXPECT_TRUE(Reserved().empty());
  EXPECT_TRUE(fs::is_regular_file(files / "a.txt"));
  EXPECT_EQ(Notes(), 0u);
}

// Where the way back fails for another reason than a taken name (a file system that refuses it
// for a moment), the entry stays aside, the report says why, and the next start puts it back.
TEST_F(SetAsideTest, AnEntryThatCannotGoBackSaysWhyAndAStartPutsItBack) {
  if (const std::string why = kest::test::CallSeam::Unavailable(); !why.empty())
    GTEST_SKIP() << why;
  const std::string name = (files / "a.txt").string();
  kest::test::CallSeam seam([&](const kest::test::SeamCall& call) {
    return call.call == "renameat2" && call.paths.size() == 2 && call.paths[1] == name ? EACCES : 0;
  });
  ASSERT_TRUE(seam.RunFiltered([&] {
    session::SetAside aside = Aside("a.txt");
    EXPECT_EQ(aside.Take(), 0);
  }));
  const std::vector<fs::path> kept = Reserved();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(lines, std::vector<std::string>{"Kept '" + kept[0].string() +
                                            "' out of reach: it could not go back to its name "
                                            "'a.txt' (Permission denied); a later start puts it "
                                            "back"});
  EXPECT_EQ(Notes(), 1u);
  EXPECT_EQ(session::SettleReservedNotes().putBack, 1u);
  EXPECT_TRUE(Reserved().empty());
  std::ifstream in(files / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
  EXPECT_EQ(Notes(), 0u);
}

// Without its note nothing is set aside: the change is refused, and the report says why.
TEST_F(SetAsideTest, NothingIsSetAsideWithoutItsNote) {
  std::ofstream(home.path() / "uploads") << "not a folder";
  session::SetAside aside = Aside("a.txt");
  EXPECT_EQ(aside.Take(), ENOTDIR);
  EXPECT_TRUE(fs::exists(files / "a.txt"));
  EXPECT_TRUE(Reserved().empty());
  EXPECT_EQ(lines,
            std::vector<std::string>{"Change refused: can't make its note in '" +
                                     (home.path() / "uploads").string() + "' (Not a directory)"});
}

// An entry of a reserved name is out of every client's reach already: it is not moved, and
// nothing is noted for it.
TEST_F(SetAsideTest, AnEntryOfAReservedNameStaysWhereItIs) {
  const std::string name = session::NewReservedName();
  std::ofstream(files / name) << "upload";
  session::SetAside aside = Aside(name);
  ASSERT_EQ(aside.Take(), 0);
  EXPECT_TRUE(fs::exists(files / name));
  EXPECT_EQ(Notes(), 0u);
  ASSERT_EQ(aside.Remove(), 0);
  EXPECT_FALSE(fs::exists(files / name));
}

// A server that ends while an entry lies aside leaves its note: the next start puts the entry
// back under its name, or, where the name is taken, says where it stays and keeps the note for a
// later start, which puts it back once the name is free; nothing lies aside where the change had
// ended.
TEST_F(SetAsideTest, TheStartPutsBackWhatAnEndedServerLeftAside) {
  enum class Claim { kNone, kMade, kTakenByAnother };
  const struct {
    const char* name;
    bool aside;  // the entry still lies aside
    bool taken;  // its name was taken
    // its new name "b.txt" noted as claimed, and what holds it: the claim, or another's empty file
    Claim claim = Claim::kNone;
  } cases[] = {{"the name free", true, false},
               {"the name taken", true, true},
               {"the change ended", false, false},
               {"a move cut short after its claim", true, false, Claim::kMade},
               {"a claim refused by another's file", true, false, Claim::kTakenByAnother}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aside = session::NewReservedName();
    {
      session::ReservedNote note;
      ASSERT_EQ(note.WriteSetAside(folder, aside, "a.txt"), 0);
      if (c.aside) fs::rename(files / "a.txt", files / aside);
      if (c.claim != Claim::kNone) {
        ASSERT_EQ(note.NoteClaim(folder, "b.txt"), 0);
      }
      note.Leave();
    }
    if (c.claim != Claim::kNone) {
      std::ofstream(files / "b.txt") << "";
      fs::permissions(files / "b.txt",
                      c.claim == Claim::kMade ? fs::perms::none : fs::perms::owner_read);
    }
    if (c.taken) fs::create_directory(files / "a.txt");
    const session::SettledNotes settled = session::SettleReservedNotes();
    EXPECT_EQ(settled.removed, 0u);
    EXPECT_EQ(settled.putBack, c.aside && !c.taken ? 1u : 0u);
    EXPECT_EQ(settled.claims, c.claim == Claim::kMade ? 1u : 0u);
    EXPECT_EQ(fs::exists(files / "b.txt"), c.claim == Claim::kTakenByAnother);
    fs::remove(files / "b.txt");
    ASSERT_EQ(settled.unsettled.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(settled.unsettled[0].path, (files / aside).string());
      EXPECT_EQ(settled.unsettled[0].name, "a.txt");
      EXPECT_EQ(session::UnsettledLine(settled.unsettled[0]),
                "Kept '" + (files / aside).string() + "' out of reach: its name 'a.txt' is taken");
    }
    EXPECT_EQ(fs::exists(files / aside), c.taken);
    EXPECT_EQ(Notes(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(session::SettleReservedNotes().unsettled.size(), 1u);  // still taken
      fs::remove(files / "a.txt");
      EXPECT_EQ(session::SettleReservedNotes().putBack, 1u);
      EXPECT_EQ(Notes(), 0u);
    }
    std::ifstream in(files / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
  }
}

// Only an entry of a reserved name goes back, and only to a plain name of its folder.
TEST_F(SetAsideTest, ANoteNamesAReservedEntryAndAPlainName) {
  const std::string reserved = session::NewReservedName();
  session::ReservedNote note;
  for (const std::string& back : {std::string("../a.txt"), std::string("."), std::string(),
                                  session::NewReservedName(), std::string("a/b")}) {
    EXPECT_EQ(note.WriteSetAside(folder, reserved, back), EINVAL) << back;
  }
  EXPECT_EQ(note.WriteSetAside(folder, "a.txt", "b.txt"), EINVAL);
  EXPECT_EQ(Notes(), 0u);
}

}  // namespace

#include "session/FileArea.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "accounts/PathRights.h"
#include "common/Quota.h"
#include "platform/FolderFd.h"
#include "records/CSUser.h"
#include "session/ClientDescriptors.h"
#include "session/ReservedNames.h"
#include "session/ReservedNotes.h"
#include "tests/support/DescriptorsTaken.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A root with the locked home "alice", a sibling "alice2" whose name starts like it, a folder
// "shared" outside that a virtual folder shows, and links inside and out.
class FileAreaTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::canonical(temp.path()).string() + "/";
    home = root + "alice/";
    for (const char* folder : {"alice/docs/deep", "alice2", "shared/sub"})
      fs::create_directories(root + folder);
    Write(root + "alice/docs/a.txt", "inside");
    Write(root + "alice2/secret", "outside");
    fs::create_directory_symlink(home + "docs", home + "inside");
    fs::create_directory_symlink(root + "alice2", home + "sib");
    fs::create_symlink(root + "alice2/secret", home + "leak");
    fs::create_symlink(home + "docs/a.txt", home + "alias");
    ASSERT_EQ(area.SetRoot(root), 1);
    area.SetLocked(true);
    area.SetLockedHome(home);
    area.SetCurrentFolder(home);
    area.SetRights([](const std::string&, int, int) { return kRightAllowed; },
                   [](const std::string&, const std::string&, bool) { return false; },
                   [] { return false; });
  }

  // The confined real path of a client path, or "-" when it is refused.
  std::string Mapped(const std::string& client) { return area.ConfinedPath(client).value_or("-"); }

  // Makes the folders `missing` below the real folder `existing`, opened first.
  int MakeFolders(const std::string& existing, std::string_view missing) {
    platform::FolderFd folder;
    if (const int error = area.OpenFolder(existing, folder)) return error;
    return area.MakeFolders(folder, existing, missing);
  }

  // A web upload's file of `size` bytes in the real folder `folder` (opened as `opened`), noted as
  // the web notes it: its name goes to `name`.
  void MakeUpload(const std::string& folder, const platform::FolderFd& opened, int64_t size,
                  std::string& name, session::ReservedNote& note) {
    name = session::NewReservedName();
    ASSERT_EQ(note.Write(opened, name), 0);
    session::AreaFile file;
    ASSERT_EQ(area.OpenFile(opened, name, folder + "upload", O_WRONLY | O_CREAT | O_EXCL, file), 0);
    const std::vector<uint8_t> bytes(static_cast<size_t>(size), 'n');
    ASSERT_EQ(area.WriteAt(file, 0, bytes, size), 0);
    ASSERT_EQ(note.NoteMade(file.fd.get()), 0);
  }

  kest::test::TempHome temp;
  std::string root;
  std::string home;
  session::FileArea area;
};

TEST_F(FileAreaTest, ClientPathsMapInsideTheLockedHomeOnly) {
  const struct {
    const char* client;
    std::string expected;  // relative to the root; "-" refused
  } cases[] = {
      {"/", "alice/"},
      {"docs", "alice/docs/"},
      {"docs/a.txt", "alice/docs/a.txt"},
      {"/docs/../docs/./a.txt", "alice/docs/a.txt"},
      {"docs/new.txt", "alice/docs/new.txt"},  // a new file in a real folder
      {"..", "-"},                             // above the home
      {"../alice2/secret", "-"},
      {"inside/a.txt", "alice/docs/a.txt"},  // a link that stays inside
      {"alias", "alice/docs/a.txt"},
      {"sib/secret", "-"},       // the sibling whose name starts like the home
      {"leak", "-"},             // a link to a file outside
      {"missing/new.txt", "-"},  // no real folder to put it in
      {"\\docs\\a.txt", "alice/docs/a.txt"},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected == "-" ? c.expected : root + c.expected;
    EXPECT_EQ(Mapped(c.client), expected) << c.client;
  }
}

TEST_F(FileAreaTest, EntryPathsNameLinksThemselves) {
  EXPECT_EQ(area.ConfinedEntryPath("leak").value_or("-"), home + "leak");
  EXPECT_EQ(area.ConfinedEntryPath("sib/secret").value_or("-"), "-");
  for (const char* none : {"/", ".", ".."}) EXPECT_FALSE(area.ConfinedEntryPath(none)) << none;
}

TEST_F(FileAreaTest, VirtualFoldersCountOnceEntered) {
  CUT_StringList domainFolders;
  domainFolders.AddEntry("pub", root + "shared/", home);
  EXPECT_EQ(Mapped(root + "shared/sub"), "-");
  std::string resetFrom;
  ASSERT_EQ(area.ChangeFolder("pub", domainFolders, resetFrom), 1);
  EXPECT_EQ(area.CurrentFolder(), root + "shared/");
  EXPECT_EQ(Mapped("sub"), root + "shared/sub/");
  EXPECT_EQ(area.ClientPathOfCurrentFolder(domainFolders), "/pub");
  ASSERT_EQ(area.ChangeFolder("..", domainFolders, resetFrom), 1);
  EXPECT_EQ(area.CurrentFolder(), home);
  // The folder's own component is entered, even after one whose name merely contains it.
  ASSERT_EQ(area.ChangeFolder("/public/pub/sub", domainFolders, resetFrom), 1);
  EXPECT_EQ(area.CurrentFolder(), root + "shared/sub/");
}

TEST_F(FileAreaTest, UnlockedUsersMapAnywhere) {
  area.SetLocked(false);
  EXPECT_EQ(Mapped("sib/secret"), root + "alice2/secret");
  session::AreaEntry entry;
  ASSERT_EQ(area.OpenEntry(root + "alice2/secret", entry), 0);
  session::AreaFile file;
  EXPECT_EQ(area.OpenRead(entry, file), 0);
}

TEST_F(FileAreaTest, ReachChecksTheRightOnTheFolderItOpened) {
  int seenFolder = -1;
  std::string seenPath;
  area.SetRights(
      [&](const std::string& path, int, int folder) {
        seenPath = path;
        seenFolder = folder;
        return path == home + "docs/" ? kRightAllowed : kRightRefused;
      },
      [](const std::string&, const std::string&, bool) { return false; }, [] { return false; });
  const session::AreaReach reached = area.Reach(session::FileOp::kRead, "docs/a.txt");
  EXPECT_EQ(reached.state, session::ReachState::kReached);
  EXPECT_EQ(seenPath, home + "docs/");
  struct stat opened {};
  struct stat named {};
  ASSERT_EQ(::fstat(seenFolder, &opened), 0);
  ASSERT_EQ(::stat((home + "docs").c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);
  EXPECT_EQ(area.Reach(session::FileOp::kRead, "a.txt").state, session::ReachState::kRefused);
  EXPECT_EQ(area.Reach(session::FileOp::kRead, "leak").state, session::ReachState::kOutside);
}

// Each answer of Reach, and the folder each kind of row is judged on.
TEST_F(FileAreaTest, ReachAnswersWhereAPathLeadsAndJudgesTheRowsFolder) {
  std::string judged;
  area.SetRights(
      [&](const std::string& path, int kind, int) {
        judged = path;
        if (kind == kAccessList) return kRightListReadOnly;
        return path.starts_with(home + "docs/deep/") ? kRightRefused : kRightAllowed;
      },
      [](const std::string&, const std::string&, bool) { return false; }, [] { return false; });
  using session::FileOp;
  using session::ReachState;
  struct Case {
    FileOp op;
    std::string path;
    bool itself;
    ReachState state;
    int error;
    std::string judged;  // the folder the right was asked for, when it was
  };
  const Case cases[] = {
      {FileOp::kRead, "docs/a.txt", false, ReachState::kReached, 0, home + "docs/"},
      {FileOp::kWrite, "docs/new.txt", false, ReachState::kReached, 0, home + "docs/"},
      {FileOp::kRead, "docs/deep/x", false, ReachState::kRefused, EACCES, home + "docs/deep/"},
      {FileOp::kMakeFolder, "docs/new", true, ReachState::kReached, 0, home + "docs/new/"},
      {FileOp::kRemoveFolder, "docs/deep", true, ReachState::kRefused, EACCES, home + "docs/deep/"},
      {FileOp::kRemoveFolder, "/", true, ReachState::kRefused, EACCES, ""},
      {FileOp::kList, "docs", false, ReachState::kReached, 0, home + "docs/"},
      {FileOp::kLocate, "docs/a.txt", false, ReachState::kReached, 0, ""},
      {FileOp::kRead, "missing/a.txt", false, ReachState::kMissing, ENOENT, ""},
      {FileOp::kRead, "../alice2/secret", false, ReachState::kOutside, EACCES, ""},
      {FileOp::kRead, "leak", false, ReachState::kOutside, EACCES, ""},
      {FileOp::kRead, std::string(5000, 'a'), false, ReachState::kOutside, ENAMETOOLONG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    judged.clear();
    session::ReachOptions options;
    options.itself = c.itself;
    const session::AreaReach reach = area.Reach(c.op, c.path, options);
    EXPECT_EQ(reach.state, c.state);
    EXPECT_EQ(reach.error, c.error);
    EXPECT_EQ(judged, c.judged);
  }
  // A listing the rules let show nothing is reached with that answer.
  EXPECT_EQ(area.Reach(FileOp::kList, "docs").right, kRightListReadOnly);
  // Without links followed, a path through one leads nowhere.
  session::ReachOptions noLinks;
  noLinks.followLinks = false;
  const session::AreaReach alias = area.Reach(FileOp::kRead, "alias", noLinks);
  EXPECT_EQ(alias.state, ReachState::kOutside);
  EXPECT_EQ(alias.error, ELOOP);
}

// A file removed while its path is resolved is missing there, as a file never made is: the path
// does not lead out of the area, so an open answers that the file is missing.
TEST_F(FileAreaTest, AFileRemovedWhileItsPathIsResolvedIsMissing) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      Write(home + "docs/race.txt", "race");
      fs::remove(home + "docs/race.txt");
    }
  });
  int outside = 0;
  for (int i = 0; i < 5000; ++i) {
    if (area.Reach(session::FileOp::kRead, "docs/race.txt").state == session::ReachState::kOutside)
      ++outside;
  }
  stop.store(true);
  churn.join();
  EXPECT_EQ(outside, 0);
}

// What a link swapped in after the check meets: every open refuses to pass through it.
TEST_F(FileAreaTest, LinksSwappedInAfterTheCheckAreNotFollowed) {
  const std::optional<std::string> real = area.ConfinedPath("docs/a.txt");
  ASSERT_TRUE(real);
  session::AreaEntry entry;
  ASSERT_EQ(area.OpenEntry(*real, entry), 0);
  fs::remove(home + "docs/a.txt");
  fs::create_symlink(root + "alice2/secret", home + "docs/a.txt");

  session::AreaFile file;
  EXPECT_EQ(area.OpenRead(entry, file), ELOOP);
  EXPECT_EQ(area.OpenFile(entry, O_WRONLY | O_CREAT, file), ELOOP);
  EXPECT_EQ(area.SetModifiedTime(entry, 0), ELOOP);
  session::DirEntry facts;
  ASSERT_TRUE(session::FileArea::Stat(entry, facts));
  EXPECT_TRUE(facts.symlink);
  EXPECT_NE(area.ChangeMode(entry, 0600), 0);
  EXPECT_EQ(area.Unlink(entry), 0);  // the link goes, not its target
  EXPECT_EQ(Read(root + "alice2/secret"), "outside");

  // A folder of the path swapped for a link: the folder cannot be opened at all.
  fs::rename(home + "docs", home + "docs.old");
  fs::create_directory_symlink(root + "alice2", home + "docs");
  EXPECT_EQ(area.OpenEntry(*real, entry), ELOOP);
  EXPECT_EQ(area.StatPath(home + "docs/secret", facts), false);
}

TEST_F(FileAreaTest, FileOperations) {
  session::AreaEntry made;
  ASSERT_EQ(MakeFolders(home, "new/deeper/"), 0);
  EXPECT_TRUE(fs::is_directory(home + "new/deeper"));

  session::AreaEntry target;
  ASSERT_EQ(area.OpenEntry(home + "new/file", target), 0);
  session::AreaFile file;
  ASSERT_EQ(area.OpenFile(target, O_WRONLY | O_CREAT, file), 0);
  EXPECT_TRUE(file.created);
  ASSERT_EQ(::write(file.fd.get(), "abc", 3), 3);
  file.fd.Reset();
  ASSERT_EQ(area.OpenFile(target, O_WRONLY | O_CREAT, file), 0);
  EXPECT_FALSE(file.created);

  session::AreaEntry other;
  ASSERT_EQ(area.OpenEntry(home + "docs/a.txt", other), 0);
  EXPECT_EQ(area.RenameNoReplace(target, other), EEXIST);
  ASSERT_EQ(area.OpenEntry(home + "docs/moved", other), 0);
  EXPECT_EQ(area.RenameNoReplace(target, other), 0);
  EXPECT_EQ(Read(home + "docs/moved"), "abc");

  ASSERT_EQ(area.OpenEntry(home + "new/deeper/", target), 0);
  session::AreaFile folder;
  EXPECT_EQ(area.OpenRead(target, folder), EISDIR);
  ASSERT_EQ(area.OpenEntry(home + "new/deeper", target), 0);
  EXPECT_EQ(area.Unlink(target), EISDIR);
  EXPECT_EQ(area.RemoveFolder(target), 0);

  int names = 0;
  EXPECT_TRUE(area.ForEachEntry(home + "docs/", [&](const session::DirEntry& entry) {
    names += entry.name == "moved" || entry.name == "deep" ? 1 : 0;
    return true;
  }));
  EXPECT_EQ(names, 2);
  EXPECT_FALSE(area.ForEachEntry(root + "alice2/", [](const session::DirEntry&) { return true; }));
}

// An upload's temporary file (".kest-upload-" and 16 lowercase hex digits) is the upload's alone:
// no client path reaches it, even through a link, nor goes through a folder of such a name; no
// listing shows it, and no client makes an entry of such a name. Other names of the prefix are
// ordinary.
TEST_F(FileAreaTest, UploadTemporariesAreNeitherReachedNorListedNorMade) {
  const std::string temporary = ".kest-upload-0123456789abcdef";
  const std::string folder = ".kest-upload-fedcba9876543210";
  const std::vector<std::string> ordinary = {".kest-upload-notes.txt", ".kest-upload-0123",
                                             ".kest-upload-0123456789ABCDEF"};
  Write(home + "docs/" + temporary, "upload");
  fs::create_directory(home + "docs/" + folder);
  Write(home + "docs/" + folder + "/in.txt", "inside");
  for (const std::string& name : ordinary) Write(home + "docs/" + name, name);
  fs::create_symlink(temporary, home + "docs/link");
  fs::create_directory_symlink(folder, home + "docs/into");
  session::AreaEntry entry;
  EXPECT_EQ(area.OpenEntry(home + "docs/" + temporary, entry), ENOENT);

  using session::FileOp;
  const struct {
    FileOp op;
    std::string path;
    bool itself;
    bool reached;
  } cases[] = {{FileOp::kRead, "docs/" + temporary, false, false},
               {FileOp::kDelete, "docs/" + temporary, true, false},
               {FileOp::kWrite, "docs/.kest-upload-00000000deadbeef", false, false},
               {FileOp::kMakeFolder, "docs/.kest-upload-00000000deadbeef", true, false},
               {FileOp::kRead, "docs/link", false, false},
               {FileOp::kRead, "docs/" + folder + "/in.txt", false, false},
               {FileOp::kList, "docs/" + folder + "/", false, false},
               {FileOp::kRead, "docs/into/in.txt", false, false},
               {FileOp::kRead, "docs/.kest-upload-notes.txt", false, true},
               {FileOp::kDelete, "docs/.kest-upload-0123", true, true},
               {FileOp::kRead, "docs/.kest-upload-0123456789ABCDEF", false, true},
               {FileOp::kWrite, "docs/.kest-upload-b4", false, true},
               {FileOp::kMakeFolder, "docs/.kest-upload-b4", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const session::AreaReach reach = area.Reach(c.op, c.path, {.itself = c.itself});
    if (c.reached) {
      EXPECT_TRUE(reach.Reached()) << reach.error;
      continue;
    }
    EXPECT_EQ(reach.state, session::ReachState::kMissing);
    EXPECT_EQ(reach.error, ENOENT);
  }
  const CUT_StringList noVirtualFolders;
  std::string resetFrom;
  for (const std::string& path : {"docs/" + folder, std::string("docs/into")})
    EXPECT_EQ(area.ChangeFolder(path, noVirtualFolders, resetFrom), 0) << path;
  EXPECT_EQ(area.CurrentFolder(), home);

  std::vector<std::string> names;
  EXPECT_TRUE(area.ForEachEntry(home + "docs/", [&](const session::DirEntry& listed) {
    names.push_back(listed.name);
    return true;
  }));
  for (const std::string& name : ordinary)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  for (const std::string& name : {temporary, folder})
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_FALSE(area.ForEachEntry(home + "docs/" + folder + "/",
                                 [](const session::DirEntry&) { return true; }));

  // A refused path makes no folder, not even the ones before the refused name.
  for (const char* missing : {"sub/x/.kest-upload-00000000deadbeef/y/", "sub/../x/"})
    EXPECT_EQ(MakeFolders(home + "docs/", missing), EINVAL) << missing;
  EXPECT_FALSE(fs::exists(home + "docs/sub"));
  EXPECT_EQ(MakeFolders(home + "docs/" + folder + "/", "y/"), ENOENT);
  EXPECT_FALSE(fs::exists(home + "docs/" + folder + "/y"));
  EXPECT_EQ(MakeFolders(home + "docs/", "sub/.kest-upload-b4/"), 0);
  EXPECT_TRUE(fs::is_directory(home + "docs/sub/.kest-upload-b4"));
  EXPECT_EQ(Read(home + "docs/" + temporary), "upload");
}

// Moves, removals and recounts are changes of the user's: each waits while another session of
// the user holds the user's changes, with a quota or without, so none of them reads a name or a
// size that another changes meanwhile.
TEST_F(FileAreaTest, ChangesWaitForTheUsersOtherChanges) {
  Write(home + "docs/gone.txt", "gone");
  Write(home + "docs/count.bin", std::string(1000, 'c'));
  fs::create_directory(home + "docs/empty");
  const auto entry = [&](const std::string& real) {
    session::AreaEntry opened;
    EXPECT_EQ(area.OpenEntry(real, opened), 0) << real;
    return opened;
  };
  const auto quota = std::make_shared<UserQuota>(1, 0);
  CSUser user;
  user.home = home;
  const struct {
    const char* name;
    std::shared_ptr<UserQuota> quota;
    std::function<int()> change;
    std::function<bool()> done;
  } cases[] = {
      {"move", nullptr,
       [&] { return area.RenameNoReplace(entry(home + "docs/a.txt"), entry(home + "docs/b.txt")); },
       [&] { return fs::exists(home + "docs/b.txt"); }},
      {"removal", nullptr, [&] { return area.Unlink(entry(home + "docs/gone.txt")); },
       [&] { return !fs::exists(home + "docs/gone.txt"); }},
      {"folder removal", nullptr, [&] { return area.RemoveFolder(entry(home + "docs/empty")); },
       [&] { return !fs::exists(home + "docs/empty"); }},
      {"open", nullptr,
       [&] {
         session::AreaFile file;
         return area.OpenFile(entry(home + "docs/made.txt"), O_WRONLY | O_CREAT, file);
       },
       [&] { return fs::exists(home + "docs/made.txt"); }},
      {"folder made", nullptr, [&] { return area.MakeFolder(entry(home + "docs/new")); },
       [&] { return fs::exists(home + "docs/new"); }},
      {"recount", quota,
       [&] {
         area.RecountQuota(user);
         return 0;
       },
       [&] { return quota->Used() > 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    area.SetQuota(c.quota);
    const auto changes = std::make_shared<session::UserChanges>();
    area.SetUserChanges(changes);
    std::unique_lock held = changes->Hold();  // another session's change
    std::future<int> change = std::async(std::launch::async, c.change);
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(c.done());
    held.unlock();
    EXPECT_EQ(change.get(), 0);
    EXPECT_TRUE(c.done());
  }
}

// Every action is made in the folder where it was judged: once its entry is reached, the folder
// holding it moves away (to "docs/y") and another takes its path ("docs/x"); the action is then
// refused and changes nothing in either. A web upload's write is judged again where its folder
// lies at its end: here the rules let nothing be written in "docs/y".
TEST_F(FileAreaTest, AnActionIsMadeInTheFolderWhereItWasJudged) {
  area.SetRights(
      [&](const std::string& path, int kind, int) {
        return kind == kAccessWrite && path.starts_with(home + "docs/y/") ? kRightRefused
                                                                          : kRightAllowed;
      },
      [](const std::string&, const std::string&, bool) { return false; }, [] { return false; });
  const std::string x = home + "docs/x/";
  const std::string y = home + "docs/y/";
  const auto reached = [&](const std::string& real) {
    session::AreaEntry entry;
    EXPECT_EQ(area.OpenEntry(real, entry), 0) << real;
    return entry;
  };
  session::AreaFile file;
  const struct {
    const char* name;
    std::string entry;  // reached before the move
    std::function<int(const session::AreaEntry&)> act;
  } cases[] = {
      {"read", x + "f.txt", [&](const auto& e) { return area.OpenRead(e, file); }},
      {"truncate", x + "f.txt",
       [&](const auto& e) { return area.OpenFile(e, O_WRONLY | O_TRUNC, file); }},
      {"create", x + "new.txt",
       [&](const auto& e) { return area.OpenFile(e, O_WRONLY | O_CREAT, file); }},
      {"removal", x + "f.txt", [&](const auto& e) { return area.Unlink(e); }},
      {"folder removal", x + "sub", [&](const auto& e) { return area.RemoveFolder(e); }},
      {"move from", x + "f.txt",
       [&](const auto& e) { return area.RenameNoReplace(e, reached(home + "docs/g.txt")); }},
      {"move to", x + "g.txt",
       [&](const auto& e) { return area.RenameNoReplace(reached(home + "docs/z.txt"), e); }},
      {"folder made", x + "new", [&](const auto& e) { return area.MakeFolder(e); }},
      {"folders made", x,
       [&](const auto& e) { return area.MakeFolders(e.folder, e.real, "a/b/"); }},
      {"time set", x + "f.txt", [&](const auto& e) { return area.SetModifiedTime(e, 0); }},
      {"mode set", x + "f.txt", [&](const auto& e) { return area.ChangeMode(e, 0600); }},
  };
  const auto facts = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0
               ? std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                     std::to_string(info.st_mtim.tv_nsec)
               : std::string("missing");
  };
  std::string judged;  // the facts of "f.txt" as laid
  const auto lay = [&] {
    fs::remove_all(x);
    fs::remove_all(y);
    fs::create_directories(x + "sub");
    Write(x + "f.txt", "judged");
    fs::permissions(x + "f.txt", fs::perms(0644));
    Write(home + "docs/z.txt", "z");
    judged = facts(x + "f.txt");
  };
  const auto untouched = [&] {
    EXPECT_EQ(Read(y + "f.txt"), "judged");
    EXPECT_EQ(facts(y + "f.txt"), judged);
    EXPECT_TRUE(fs::is_directory(y + "sub"));
    std::error_code error;
    EXPECT_EQ(std::distance(fs::directory_iterator(y, error), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_empty(x, error));
    EXPECT_EQ(Read(home + "docs/z.txt"), "z");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay();
    const session::AreaEntry entry = reached(c.entry);
    fs::rename(x, y);
    fs::create_directory(x);
    EXPECT_EQ(c.act(entry), EACCES);
    file.Close();
    untouched();
  }

  // A web upload's folder moved where the rules refuse the write, or out of the locked home, where
  // they would allow it.
  for (const std::string& into : {y, root + "alice2/y/"}) {
    SCOPED_TRACE("a web upload's replacement, moved to " + into);
    lay();
    platform::FolderFd folder;
    ASSERT_EQ(area.OpenFolder(x, folder), 0);
    std::string name;
    session::ReservedNote note;
    MakeUpload(x, folder, 3, name, note);
    fs::rename(x, into);
    fs::create_directory(x);
    EXPECT_EQ(area.ReplaceFile(folder, name, 3, "f.txt", note), EACCES);
    EXPECT_EQ(Read(into + "f.txt"), "judged");
    struct statx made {};
    ASSERT_EQ(folder.Stat(name, false, made), 0);
    ASSERT_EQ(area.RemoveUpload(folder, name, made), 0);
    if (into != y) fs::rename(into, y);
    untouched();
  }
}

// Under a limit of 256 (the process keeps 32, the opens for clients 48): between the two, an
// operation still opens the folder it works in, not what the client would hold; below the
// process's own, neither. The user's share counts in what the client may hold.
TEST_F(FileAreaTest, TheFolderAnOperationWorksInOpensWhereWhatTheClientHoldsIsRefused) {
  {
    const kest::test::DescriptorsTaken taken(40, 256);
    const session::AreaReach reach = area.Reach(session::FileOp::kRead, "docs/a.txt");
    ASSERT_TRUE(reach.Reached()) << reach.error;
    session::AreaFile file;
    EXPECT_EQ(area.OpenRead(reach.entry, file), EMFILE);
    session::FolderEntries entries;
    EXPECT_EQ(area.OpenEntries(reach.entry, entries), EMFILE);
    int names = 0;
    EXPECT_TRUE(area.ForEachEntry(home + "docs/", [&](const session::DirEntry&) {
      ++names;
      return true;
    }));
    EXPECT_GT(names, 0);
  }
  {
    const kest::test::DescriptorsTaken taken(20, 256);
    EXPECT_EQ(area.Reach(session::FileOp::kRead, "docs/a.txt").error, EMFILE);
  }
  CSUser user;
  user.name = "alice";
  const std::shared_ptr<session::DescriptorShare> share = session::JoinDescriptorShare(user);
  std::vector<session::HeldDescriptor> held(60);
  for (session::HeldDescriptor& one : held) one = session::HeldDescriptor(share);
  const kest::test::DescriptorsTaken taken(100, 256);
  const session::AreaReach reach = area.Reach(session::FileOp::kRead, "docs/a.txt");
  ASSERT_TRUE(reach.Reached()) << reach.error;
  session::AreaFile file;
  EXPECT_EQ(area.OpenRead(reach.entry, file), 0);
  file.fd.Reset();
  area.SetDescriptorShare(share);
  EXPECT_EQ(area.OpenRead(reach.entry, file), EMFILE);
}

// A file or listing opened for the client counts in its user's share until it is closed; the
// folder an operation works in does not.
TEST_F(FileAreaTest, WhatTheClientHoldsCountsInItsUsersShareWhileOpen) {
  CSUser user;
  user.name = "alice";
  const std::shared_ptr<session::DescriptorShare> share = session::JoinDescriptorShare(user);
  area.SetDescriptorShare(share);
  const session::AreaReach reach = area.Reach(session::FileOp::kRead, "docs/a.txt");
  ASSERT_TRUE(reach.Reached()) << reach.error;
  EXPECT_EQ(share->Held(), 0u);
  session::AreaFile read;
  ASSERT_EQ(area.OpenRead(reach.entry, read), 0);
  session::AreaFile written;
  ASSERT_EQ(area.OpenFile(reach.entry, O_WRONLY, written), 0);
  session::FolderEntries entries;
  ASSERT_EQ(area.OpenEntries(reach.entry, entries), 0);
  EXPECT_EQ(share->Held(), 3u);
  read.Close();
  entries.Close();
  EXPECT_EQ(share->Held(), 1u);
  {
    const session::AreaFile moved = std::move(written);
    EXPECT_EQ(share->Held(), 1u);
  }
  EXPECT_EQ(share->Held(), 0u);
}

TEST_F(FileAreaTest, FifosAreNotOpenedAsFiles) {
  ASSERT_EQ(::mkfifo((home + "pipe").c_str(), 0600), 0);
  session::AreaEntry entry;
  ASSERT_EQ(area.OpenEntry(home + "pipe", entry), 0);
  session::AreaFile file;
  EXPECT_NE(area.OpenRead(entry, file), 0);
  EXPECT_NE(area.OpenFile(entry, O_WRONLY | O_CREAT, file), 0);
}

TEST(FileAreaQuotaTest, RoomUnderTheQuota) {
  constexpr int64_t kMiB = 1048576;
  const struct {
    int64_t quota;
    int64_t used;
    std::optional<int64_t> room;
  } cases[] = {
      {0, 5, std::nullopt}, {-1, 5, std::nullopt}, {1, 0, kMiB},
      {1, kMiB - 1, 1},     {1, kMiB, 0},          {1, kMiB + 1, 0},
  };
  for (const auto& c : cases) {
    CSUser user;
    user.quota = c.quota;
    user.used = c.used;
    QuotaLedger ledger;
    session::FileArea area;
    area.SetQuota(ledger.Join(user));
    EXPECT_EQ(area.QuotaRoom(), c.room) << c.quota << " " << c.used;
  }
}

// Deleting gives a file's bytes back; a copy needs room for the source before the target is
// opened, the bytes of a target it replaces being room too, and counts only what it adds.
TEST_F(FileAreaTest, DeletionsAndCopiesMoveTheQuota) {
  const auto quota = std::make_shared<UserQuota>(1, 1048576 - 10);
  area.SetQuota(quota);
  session::AreaEntry source;
  ASSERT_EQ(area.OpenEntry(home + "docs/a.txt", source), 0);
  session::AreaFile input;
  ASSERT_EQ(area.OpenFile(source, O_RDONLY, input), 0);
  session::AreaEntry copy;
  ASSERT_EQ(area.OpenEntry(home + "docs/copy.txt", copy), 0);
  EXPECT_EQ(area.CopyFile(input, copy, O_WRONLY | O_CREAT | O_EXCL), 0);
  EXPECT_EQ(Read(home + "docs/copy.txt"), "inside");
  EXPECT_EQ(quota->Room(), 4);
  input = {};
  ASSERT_EQ(area.OpenFile(source, O_RDONLY, input), 0);
  EXPECT_EQ(area.CopyFile(input, copy, O_WRONLY | O_CREAT | O_TRUNC), 0);  // over its 6 bytes
  EXPECT_EQ(Read(home + "docs/copy.txt"), "inside");
  EXPECT_EQ(quota->Room(), 4);
  Write(home + "docs/small.txt", "s");
  session::AreaEntry small;
  ASSERT_EQ(area.OpenEntry(home + "docs/small.txt", small), 0);
  EXPECT_EQ(area.CopyFile(input, small, O_WRONLY | O_CREAT | O_TRUNC), EDQUOT);
  EXPECT_EQ(Read(home + "docs/small.txt"), "s");  // refused before the target was opened
  quota->Adjust(-6);
  EXPECT_EQ(area.CopyFile(input, copy, O_WRONLY | O_CREAT | O_EXCL), EEXIST);
  EXPECT_EQ(quota->Room(), 10);  // a copy not made counts nothing
  EXPECT_EQ(area.Unlink(copy), 0);
  EXPECT_EQ(quota->Room(), 16);
  session::AreaEntry link;
  ASSERT_EQ(area.OpenEntry(home + "alias", link), 0);
  EXPECT_EQ(area.Unlink(link), 0);  // a link's own bytes are not counted
  EXPECT_EQ(quota->Room(), 16);
}

// Writes count only the bytes that make a file longer (a gap before them included), a
// truncation gives bytes back, and a file removed while open counts, writes into it included,
// until its last handle closes.
TEST_F(FileAreaTest, WritesCountOnlyWhatMakesTheFileLonger) {
  constexpr int64_t kLimit = 1048576;
  const auto quota = std::make_shared<UserQuota>(1, 0);
  area.SetQuota(quota);
  const auto used = [&] { return kLimit - quota->Room(); };
  const auto bytes = [](const char* text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  };
  session::AreaEntry entry;
  ASSERT_EQ(area.OpenEntry(home + "docs/w.txt", entry), 0);
  session::AreaFile file;
  ASSERT_EQ(area.OpenFile(entry, O_RDWR | O_CREAT, file), 0);
  EXPECT_EQ(area.WriteAt(file, 0, bytes("0123456789")), 0);
  EXPECT_EQ(used(), 10);
  EXPECT_EQ(area.WriteAt(file, 2, bytes("abcd")), 0);  // inside
  EXPECT_EQ(used(), 10);
  EXPECT_EQ(area.WriteAt(file, 8, bytes("wxyz")), 0);  // two bytes past the end
  EXPECT_EQ(used(), 12);
  EXPECT_EQ(area.WriteAt(file, 20, bytes("!")), 0);  // after a gap
  EXPECT_EQ(used(), 21);
  EXPECT_EQ(area.Truncate(file, 5), 0);
  EXPECT_EQ(used(), 5);
  EXPECT_EQ(area.Truncate(file, 8), 0);
  EXPECT_EQ(used(), 8);
  const std::vector<uint8_t> tooMany(kLimit + 1);
  EXPECT_EQ(area.WriteAt(file, 0, tooMany), EDQUOT);
  EXPECT_EQ(used(), 8);

  session::AreaFile again;
  ASSERT_EQ(area.OpenFile(entry, O_WRONLY | O_TRUNC, again), 0);  // gives the 8 bytes back
  EXPECT_EQ(used(), 0);
  EXPECT_EQ(area.WriteAt(again, 0, bytes("abc")), 0);
  EXPECT_EQ(used(), 3);
  EXPECT_EQ(area.Unlink(entry), 0);  // two handles hold it open: it still counts
  EXPECT_EQ(used(), 3);
  EXPECT_EQ(area.WriteAt(again, 3, bytes("more")), 0);  // into the removed file
  EXPECT_EQ(area.Truncate(again, 100), 0);
  EXPECT_EQ(used(), 100);
  EXPECT_EQ(area.WriteAt(again, 100, tooMany), EDQUOT);
  again.Close();
  EXPECT_EQ(used(), 100);
  file.Close();  // the last handle
  EXPECT_EQ(used(), 0);
}

// A file removed while a handle holds it open counts until its last handle closes, whether the
// handle reads or writes.
TEST_F(FileAreaTest, AFileRemovedWhileOpenForReadingCountsUntilItCloses) {
  const auto quota = std::make_shared<UserQuota>(1, 100);
  area.SetQuota(quota);
  const auto used = [&] { return quota->Used(); };
  Write(home + "docs/r.bin", std::string(100, 'r'));
  session::AreaEntry entry;
  ASSERT_EQ(area.OpenEntry(home + "docs/r.bin", entry), 0);
  session::AreaFile first;
  session::AreaFile second;
  ASSERT_EQ(area.OpenRead(entry, first), 0);
  ASSERT_EQ(area.OpenFile(entry, O_RDONLY, second), 0);
  EXPECT_EQ(area.Unlink(entry), 0);
  EXPECT_EQ(used(), 100);
  first.Close();
  EXPECT_EQ(used(), 100);
  second.Close();
  EXPECT_EQ(used(), 0);
}

// A removal that comes while a file is being opened waits until the open holds the file, so the
// file counts while it is open, writes into it included, and its bytes go back when it closes.
TEST_F(FileAreaTest, ARemovalDuringAnOpenComesAfterTheOpenHoldsTheFile) {
  const struct {
    const char* name;
    int flags;
  } cases[] = {{"read", O_RDONLY}, {"write", O_WRONLY}, {"truncate", O_WRONLY | O_TRUNC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto quota = std::make_shared<UserQuota>(1, 10);
    area.SetQuota(quota);
    session::FileArea remover;  // another session of the user
    remover.SetQuota(quota);
    const auto changes = std::make_shared<session::UserChanges>();
    area.SetUserChanges(changes);
    remover.SetUserChanges(changes);
    Write(home + "docs/o.bin", "0123456789");
    session::AreaEntry entry;
    ASSERT_EQ(area.OpenEntry(home + "docs/o.bin", entry), 0);
    std::future<int> removal;
    area.SetOpenSeam([&] {
      removal = std::async(std::launch::async,
                           [&] { return remover.Unlink(entry.folder, "o.bin", home + "docs/"); });
      (void)removal.wait_for(std::chrono::milliseconds(500));
    });
    session::AreaFile file;
    ASSERT_EQ(area.OpenFile(entry, c.flags, file), 0);
    area.SetOpenSeam({});
    ASSERT_EQ(removal.get(), 0);
    const int64_t held = (c.flags & O_TRUNC) != 0 ? 0 : 10;
    EXPECT_EQ(quota->Used(), held);
    if ((c.flags & O_ACCMODE) != O_RDONLY) {
      const std::string more = "more";
      EXPECT_EQ(area.WriteAt(file, held, {reinterpret_cast<const uint8_t*>(more.data()), 4}), 0);
      EXPECT_EQ(quota->Used(), held + 4);
    }
    file.Close();
    EXPECT_EQ(quota->Used(), 0);
  }
}

// An upload may pass the quota by the bytes of the file it replaces only while that file gives
// them back: emptied or removed while the upload runs, or held open by another handle of the
// user (so that its bytes stay on disk), it no longer fits and is not moved over it.
TEST_F(FileAreaTest, AReplacementPassesTheQuotaOnlyByWhatTheReplacedFileGivesBack) {
  constexpr int64_t kLimit = 1048576;
  const auto diskBytes = [](const std::string& path) {
    return fs::exists(path) ? static_cast<int64_t>(fs::file_size(path)) : 0;
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;  // by another session, after 10 bytes
    bool held;  // the replaced file is open for reading until the replacement is done
    int64_t upload;
    int result;
  } cases[] = {
      {"kept", [](const std::string&) {}, false, kLimit, 0},
      {"emptied", [](const std::string& path) { fs::resize_file(path, 0); }, false, kLimit + 50,
       EDQUOT},
      {"removed", [](const std::string& path) { fs::remove(path); }, false, kLimit + 50, EDQUOT},
      {"removed, the upload fits", [](const std::string& path) { fs::remove(path); }, false, 50, 0},
      {"held open", [](const std::string&) {}, true, kLimit, EDQUOT},
      {"held open, the upload fits", [](const std::string&) {}, true, kLimit - 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = home + "docs/t.bin";
    Write(target, std::string(100, 't'));
    const auto quota = std::make_shared<UserQuota>(1, 100);
    area.SetQuota(quota);
    session::AreaEntry held;
    session::AreaFile reader;
    ASSERT_EQ(area.OpenEntry(target, held), 0);
    if (c.held) {
      ASSERT_EQ(area.OpenRead(held, reader), 0);
    }
    platform::FolderFd folder;
    ASSERT_EQ(area.OpenFolder(home + "docs/", folder), 0);
    const std::string name = session::NewReservedName();
    session::ReservedNote note;
    ASSERT_EQ(note.Write(folder, name), 0);
    session::AreaFile upload;
    ASSERT_EQ(area.OpenFile(folder, name, home + "docs/t.bin", O_WRONLY | O_CREAT | O_EXCL, upload),
              0);
    ASSERT_EQ(note.NoteMade(upload.fd.get()), 0);
    struct statx made {};
    ASSERT_EQ(platform::StatOpened(upload.fd.get(), made), 0);
    const std::vector<uint8_t> bytes(static_cast<size_t>(c.upload), 'n');
    ASSERT_EQ(area.WriteAt(upload, 0, std::span(bytes).first(10), 100), 0);
    c.change(target);
    quota->Adjust(diskBytes(target) - 100);
    ASSERT_EQ(area.WriteAt(upload, 10, std::span(bytes).subspan(10), 100), 0);
    upload.Close();
    EXPECT_EQ(area.ReplaceFile(folder, name, c.upload, "t.bin", note), c.result);
    EXPECT_EQ(fs::exists(home + "docs/" + name), c.result != 0);
    if (c.result != 0) {
      EXPECT_EQ(area.RemoveUpload(folder, name, made), 0);
    }
    EXPECT_LE(quota->Used(), kLimit);
    reader.Close();
    EXPECT_EQ(quota->Used(), diskBytes(target));
    fs::remove(target);
  }
}

// A replacement takes the place of a regular file or of none: a target that became a folder or a
// link meanwhile is refused and left as it is, and the new file stays where it was written.
TEST_F(FileAreaTest, AReplacementTakesOnlyAFilesPlace) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    int result;
  } cases[] = {
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, EISDIR},
      {"a link", [&](const std::string& path) { fs::create_symlink(home + "docs", path); }, EINVAL},
      {"nothing", [](const std::string&) {}, 0},
  };
  platform::FolderFd folder;
  ASSERT_EQ(area.OpenFolder(home + "docs/", folder), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    session::ReservedNote note;
    MakeUpload(home + "docs/", folder, 3, name, note);
    c.make(home + "docs/t");
    EXPECT_EQ(area.ReplaceFile(folder, name, 3, "t", note), c.result);
    EXPECT_EQ(fs::exists(home + "docs/" + name), c.result != 0);
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(home + "docs/t")), c.result == 0);
    fs::remove_all(home + "docs/" + name);
    fs::remove_all(home + "docs/t");
  }
}

// A whole-file upload or copy writes a file alone: another one is refused before it empties or
// changes the file, until the first closes it; shared writers and readers are not held off.
TEST_F(FileAreaTest, ASecondSoleWriterIsRefusedUntouched) {
  session::AreaEntry entry;
  ASSERT_EQ(area.OpenEntry(home + "docs/a.txt", entry), 0);
  constexpr int kUpload = O_WRONLY | O_CREAT | O_TRUNC;
  session::AreaFile first;
  ASSERT_EQ(area.OpenFile(entry, O_WRONLY | O_CREAT, first, session::Writers::kSole), 0);
  session::AreaFile second;
  EXPECT_EQ(area.OpenFile(entry, kUpload, second, session::Writers::kSole), EWOULDBLOCK);
  EXPECT_FALSE(second.fd.valid());
  Write(home + "source.txt", "copied");
  session::AreaEntry source;
  ASSERT_EQ(area.OpenEntry(home + "source.txt", source), 0);
  session::AreaFile input;
  ASSERT_EQ(area.OpenFile(source, O_RDONLY, input), 0);
  EXPECT_EQ(area.CopyFile(input, entry, kUpload), EWOULDBLOCK);
  EXPECT_EQ(Read(home + "docs/a.txt"), "inside");
  session::AreaFile shared;
  EXPECT_EQ(area.OpenFile(entry, O_WRONLY, shared), 0);
  session::AreaFile reader;
  EXPECT_EQ(area.OpenRead(entry, reader), 0);
  first.Close();
  EXPECT_EQ(area.CopyFile(input, entry, kUpload), 0);
  EXPECT_EQ(Read(home + "docs/a.txt"), "copied");
}

}  // namespace

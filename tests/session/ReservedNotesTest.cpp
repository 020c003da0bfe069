#include "session/ReservedNotes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DescriptorLimit.h"
#include "platform/FolderFd.h"
#include "session/ClientDescriptors.h"
#include "tests/support/FolderMount.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fields of a note, in the order its text holds them.
constexpr int kMountField = 3;
constexpr int kFileSystemField = 5;

// Replaces the field `index` of the note at `note`.
void ReplaceField(const fs::path& note, int index, const std::string& value) {
  std::string text = Read(note);
  size_t at = 0;
  for (int field = 0; field < index; ++field) at = text.find('\0', at) + 1;
  text.replace(at, text.find('\0', at) - at, value);
  std::ofstream(note, std::ios::binary | std::ios::trunc) << text;
}

// The text of an upload's note before its file is made in `folder`: its path, its mount and its
// file system, each field ended by a NUL.
std::string NoteText(const fs::path& path, const platform::FolderFd& folder) {
  const std::string nul(1, '\0');
  std::string fileSystem;
  EXPECT_EQ(platform::FileSystemOf(folder, fileSystem), 0);
  return path.string() + nul + nul + nul + session::MountKeyOf(folder) + nul + nul + fileSystem +
         nul;
}

TEST(ReservedNameTest, OnlyThePrefixAnd16LowercaseHexDigitsAreReserved) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {{".kest-upload-0123456789abcdef", true},
               {".kest-upload-00000000deadbeef", true},
               {".kest-upload-notes.txt", false},
               {".kest-upload-b4", false},
               {".kest-upload-0123", false},
               {".kest-upload-0123456789abcde", false},
               {".kest-upload-0123456789abcdef0", false},
               {".kest-upload-0123456789ABCDEF", false},
               {".kest-upload-0123456789abcdeg", false},
               {".kest-upload-", false},
               {"x.kest-upload-0123456789abcdef", false}};
  for (const auto& c : cases) EXPECT_EQ(session::IsReservedName(c.name), c.reserved) << c.name;
  for (int i = 0; i < 8; ++i) {
    const std::string made = session::NewReservedName();
    EXPECT_TRUE(session::IsReservedName(made)) << made;
  }

  const struct {
    const char* path;
    bool reserved;
  } paths[] = {{"/srv/.kest-upload-0123456789abcdef", true},
               {"/srv/.kest-upload-0123456789abcdef/", true},
               {"/srv/.kest-upload-0123456789abcdef/y", true},
               {"sub/.kest-upload-0123456789abcdef/y/", true},
               {"/srv/.kest-upload-b4/y", false},
               {"/srv/x.kest-upload-0123456789abcdef/y", false},
               {"/", false}};
  for (const auto& c : paths)
    EXPECT_EQ(session::HasReservedComponent(c.path), c.reserved) << c.path;
}

// A site (KEST_HOME) with a folder "files" for uploads, opened.
class UploadNoteTest : public ::testing::Test {
protected:
  static constexpr const char* kName = ".kest-upload-0123456789abcdef";

  void SetUp() override {
    files = fs::canonical(home.path()) / "files";
    fs::create_directories(files);
    ASSERT_EQ(platform::FolderFd::Open(files.string(), folder), 0);
  }

  fs::path Notes() const { return home.path() / "uploads"; }

  std::vector<fs::path> NoteFiles() const {
    std::vector<fs::path> found;
    if (fs::exists(Notes()))
      for (const auto& entry : fs::directory_iterator(Notes())) found.push_back(entry.path());
    return found;
  }

  // The note an earlier run left, naming `noted` and, with `identity`, what is there now.
  void LeaveNote(const std::string& digits, const fs::path& noted, bool identity = true) const {
    fs::create_directories(Notes());
    std::ofstream note(Notes() / digits);
    note << noted.string();
    struct stat info {};
    if (identity && ::lstat(noted.c_str(), &info) == 0)
      note << '\0' << major(info.st_dev) << ':' << minor(info.st_dev) << ':' << info.st_ino;
  }

  // Makes the temporary `name` in the opened folder `in` as an upload does, noted, and leaves
  // its note as a server that ends then does.
  void LeaveUpload(const platform::FolderFd& in, const std::string& name) const {
    session::ReservedNote note;
    ASSERT_EQ(note.Write(in, name), 0);
    const platform::UniqueFd file(
        ::openat(in.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::write(file.get(), "part", 4), 4);
    ASSERT_EQ(note.NoteMade(file.get()), 0);
    note.Leave();
  }

  // Leaves an upload in the folder "up", which then moves to "moved", as a user may move it
  // before the server is killed.
  void LeaveUploadInMovedFolder() const {
    fs::create_directories(files / "up");
    platform::FolderFd up;
    ASSERT_EQ(platform::FolderFd::Open((files / "up").string(), up), 0);
    LeaveUpload(up, kName);
    fs::rename(files / "up", files / "moved");
  }

  kest::test::TempHome home;
  fs::path files;
  platform::FolderFd folder;
};

TEST_F(UploadNoteTest, ANoteNamesTheTemporaryWhileTheUploadLastsAndAStartLeavesIt) {
  const std::string name = kName;
  {
    session::ReservedNote note;
    ASSERT_EQ(note.Write(folder, name), 0);
    const std::vector<fs::path> written = NoteFiles();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename(), "0123456789abcdef");
    EXPECT_EQ(fs::status(written[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Read(written[0]), NoteText(files / name, folder));
    session::ReservedNote other;
    EXPECT_EQ(other.Write(folder, name), EEXIST);
    EXPECT_EQ(other.Write(folder, ".kest-upload-notes.txt"), EINVAL);
    EXPECT_EQ(NoteFiles().size(), 1u);

    // The upload of a live process is no earlier run's.
    std::ofstream(files / name) << "part";
    EXPECT_EQ(session::SettleReservedNotes().removed, 0u);
    EXPECT_TRUE(fs::exists(files / name));
    EXPECT_EQ(NoteFiles().size(), 1u);
    note.Drop();
    EXPECT_TRUE(NoteFiles().empty());
  }

  // A folder moved after it was opened is noted where it is now; the note goes with its object.
  const fs::path moved = home.path() / "moved";
  fs::rename(files, moved);
  {
    session::ReservedNote note;
    ASSERT_EQ(note.Write(folder, ".kest-upload-00000000deadbeef"), 0);
    ASSERT_EQ(NoteFiles().size(), 1u);
    EXPECT_EQ(Read(NoteFiles()[0]),
              NoteText(fs::canonical(moved) / ".kest-upload-00000000deadbeef", folder));
  }
  EXPECT_TRUE(NoteFiles().empty());
}

TEST_F(UploadNoteTest, ANoteLeftBehindStaysForTheStart) {
  const std::string name = kName;
  LeaveUpload(folder, name);
  EXPECT_EQ(NoteFiles().size(), 1u);
  EXPECT_EQ(session::SettleReservedNotes().removed, 1u);
  EXPECT_FALSE(fs::exists(files / name));
  EXPECT_TRUE(NoteFiles().empty());
}

// A user moved the folder of an upload before the server was killed, and the administrator put a
// file of the temporary's exact name where the folder was: the start leaves that file, which is
// not the one noted, and says so; the note stays. (The moved temporary stays too: the note names
// where it was.)
TEST_F(UploadNoteTest, TheStartLeavesAFileLaterPutWhereTheNotedTemporaryWas) {
  const std::string name = kName;
  LeaveUploadInMovedFolder();
  fs::create_directories(files / "up");
  std::ofstream(files / "up" / name) << "the administrator's";
  const session::SettledNotes settled = session::SettleReservedNotes();
  EXPECT_EQ(settled.removed, 0u);
  ASSERT_EQ(settled.unsettled.size(), 1u);
  EXPECT_EQ(session::UnsettledLine(settled.unsettled[0]),
            "Can't settle the unfinished change noted for '" + (files / "up" / name).string() +
                "': what lies there is not what was noted; its note stays: '" +
                (Notes() / "0123456789abcdef").string() + "'");
  EXPECT_EQ(Read(files / "up" / name), "the administrator's");
  EXPECT_EQ(Read(files / "moved" / name), "part");
  EXPECT_EQ(NoteFiles().size(), 1u);
}

// Where the noted folder was moved away, the start says what it cannot settle and keeps the note;
// a later start, the folder back, settles it.
TEST_F(UploadNoteTest, TheStartSaysWhatItCannotSettleAndTriesAgainLater) {
  const std::string name = kName;
  LeaveUploadInMovedFolder();
  const session::SettledNotes settled = session::SettleReservedNotes();
  ASSERT_EQ(settled.unsettled.size(), 1u);
  EXPECT_EQ(settled.unsettled[0].error, ENOENT);
  EXPECT_EQ(session::UnsettledLine(settled.unsettled[0]),
            "Can't settle the unfinished change noted for '" + (files / "up" / name).string() +
                "': No such file or directory; its note stays: '" +
                (Notes() / "0123456789abcdef").string() + "'");
  EXPECT_EQ(NoteFiles().size(), 1u);
  fs::rename(files / "moved", files / "up");
  EXPECT_EQ(session::SettleReservedNotes().removed, 1u);
  EXPECT_FALSE(fs::exists(files / "up" / name));
  EXPECT_TRUE(NoteFiles().empty());
}

// While the upload runs its note is one descriptor, counted in the user's share; the notes folder
// is held open only while the note is made.
TEST_F(UploadNoteTest, ANoteHoldsOneDescriptorCountedInItsUsersShare) {
  const auto share = std::make_shared<session::DescriptorShare>();
  const std::optional<size_t> before = platform::CountOpenDescriptors();
  ASSERT_TRUE(before);
  session::ReservedNote note;
  ASSERT_EQ(note.Write(folder, kName, share), 0);
  EXPECT_EQ(platform::CountOpenDescriptors().value_or(0), *before + 1);
  EXPECT_EQ(share->Held(), 1u);
  note.Drop();
  EXPECT_EQ(platform::CountOpenDescriptors().value_or(0), *before);
  EXPECT_EQ(share->Held(), 0u);
  EXPECT_TRUE(NoteFiles().empty());
}

// The start removes what a note names only when it is still the file noted: a regular file of a
// temporary's name reached through no link, with the device and inode noted, or an empty one
// where the note holds no identity. The note goes once nothing lies under the name; else it stays
// and the start says so.
TEST_F(UploadNoteTest, TheStartRemovesOnlyTheNotedTemporariesThatAreStillThere) {
  const std::string name = kName;
  const fs::path outside = home.path() / "outside.txt";
  const struct {
    const char* what;
    std::function<fs::path(const fs::path& folder)> make;  // the path noted
    size_t removed;
    bool kept;             // what the path names is still there
    bool identity = true;  // the note holds the identity of what was made
    std::function<void(const fs::path& noted)> after = nullptr;  // once the note is left
  } cases[] = {
      {"a temporary",
       [&](const fs::path& folder) {
         std::ofstream(folder / name) << "part";
         return folder / name;
       },
       1, false},
      {"a link to a file",
       [&](const fs::path& folder) {
         fs::create_symlink(outside, folder / name);
         return folder / name;
       },
       0, true},
      {"a folder",
       [&](const fs::path& folder) {
         fs::create_directory(folder / name);
         return folder / name;
       },
       0, true},
      {"a file of another name",
       [&](const fs::path& folder) {
         std::ofstream(folder / ".kest-upload-notes.txt") << "the user's";
         return folder / ".kest-upload-notes.txt";
       },
       0, true},
      {"a temporary through a linked folder",
       [&](const fs::path& folder) {
         fs::create_directory(folder / "real");
         fs::create_directory_symlink(folder / "real", folder / "via");
         std::ofstream(folder / "real" / name) << "part";
         return folder / "via" / name;
       },
       0, true},
      {"nothing", [&](const fs::path& folder) { return folder / name; }, 0, false},
      {"a temporary noted before it was made",
       [&](const fs::path& folder) {
         std::ofstream(folder / name) << "part";
         return folder / name;
       },
       0, true, false},
      {"an empty temporary noted before it was made",
       [&](const fs::path& folder) {
         std::ofstream(folder / name);
         return folder / name;
       },
       1, false, false},
      {"a file put in the noted temporary's place",
       [&](const fs::path& folder) {
         std::ofstream(folder / name) << "part";
         return folder / name;
       },
       0, true, true,
       [&](const fs::path& noted) {
         fs::rename(noted, noted.parent_path() / "aside");
         std::ofstream(noted) << "another";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(outside) << "outside";
    const fs::path folder = files / c.what;
    fs::create_directories(folder);
    const fs::path noted = c.make(folder);
    LeaveNote("00000000deadbeef", noted, c.identity);
    if (c.after) c.after(noted);
    const session::SettledNotes settled = session::SettleReservedNotes();
    EXPECT_EQ(settled.removed, c.removed);
    EXPECT_EQ(settled.unsettled.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(fs::exists(fs::symlink_status(noted)), c.kept);
    EXPECT_EQ(Read(outside), "outside");
    EXPECT_EQ(NoteFiles().size(), c.kept ? 1u : 0u);
    fs::remove_all(Notes());
  }
}

// A web upload killed while it takes a file's place: its own file not yet in place, or the file it
// replaced not yet removed. The start removes either and says which it removed.
TEST_F(UploadNoteTest, TheStartSaysWhetherItRemovedAnUploadOrTheFileItReplaced) {
  for (const bool exchanged : {false, true}) {
    SCOPED_TRACE(exchanged ? "the replaced file left" : "the upload left");
    std::ofstream(files / "t.txt") << "old";
    {
      session::ReservedNote note;
      ASSERT_EQ(note.Write(folder, kName), 0);
      const platform::UniqueFd made(
          ::openat(folder.get(), kName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(made.valid());
      ASSERT_EQ(::write(made.get(), "new", 3), 3);
      ASSERT_EQ(note.NoteMade(made.get()), 0);
      struct statx replaced {};
      ASSERT_EQ(folder.Stat("t.txt", false, replaced), 0);
      ASSERT_EQ(note.NoteReplacing(replaced, "t.txt"), 0);
      note.Leave();
    }
    if (exchanged) {
      fs::rename(files / "t.txt", files / "old");
      fs::rename(files / kName, files / "t.txt");
      fs::rename(files / "old", files / kName);
    }
    const session::SettledNotes settled = session::SettleReservedNotes();
    EXPECT_EQ(settled.removed, exchanged ? 0u : 1u);
    EXPECT_EQ(settled.replaced, exchanged ? 1u : 0u);
    EXPECT_FALSE(fs::exists(files / kName));
    EXPECT_EQ(Read(files / "t.txt"), exchanged ? "new" : "old");
    EXPECT_TRUE(NoteFiles().empty());
  }
}

// A FUSE mount numbers its files anew each time it is mounted (sshfs does), so an upload's file
// killed before a remount or a reboot has another identity than the one noted. No client makes a
// reserved name: on another mount than the one noted, a regular file under an upload's reserved
// name is its own and is removed; on the same mount a file of another identity stays, as another's.
TEST_F(UploadNoteTest, TheStartRemovesAnUploadsFileWhoseMountWasMadeAnew) {
  if (session::MountKeyOf(folder).empty()) GTEST_SKIP() << "no unique mount ids (Linux 6.8)";
  for (const bool remounted : {false, true}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(remounted ? "remounted" : "the same mount") +
                   (replacing ? ", replacing a file" : ""));
      std::ofstream(files / "t.txt") << "old";
      {
        session::ReservedNote note;
        ASSERT_EQ(note.Write(folder, kName), 0);
        const platform::UniqueFd made(
            ::openat(folder.get(), kName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(made.valid());
        ASSERT_EQ(note.NoteMade(made.get()), 0);
        struct statx replaced {};
        ASSERT_EQ(folder.Stat("t.txt", false, replaced), 0);
        if (replacing) {
          ASSERT_EQ(note.NoteReplacing(replaced, "t.txt"), 0);
        }
        note.Leave();
      }
      // Another number for the same file, as a new mount gives.
      fs::copy_file(files / kName, files / "copy");
      fs::rename(files / "copy", files / kName);
      if (remounted) ReplaceField(Notes() / "0123456789abcdef", kMountField, "an earlier boot:1");
      const session::SettledNotes settled = session::SettleReservedNotes();
      EXPECT_EQ(settled.removed, remounted ? 1u : 0u);
      EXPECT_EQ(settled.unsettled.size(), remounted ? 0u : 1u);
      EXPECT_EQ(fs::exists(files / kName), !remounted);
      EXPECT_EQ(Read(files / "t.txt"), "old");
      fs::remove(files / kName);
      fs::remove_all(Notes());
    }
  }
}

// An entry set aside went back, and the service was killed before it dropped the note: nothing
// lies under the reserved name. Where the folder lies on another file system than the one noted (a
// mount not back yet after a crash, or another file system mounted in its place), that tells
// nothing of the change: the note stays and the start says why. The same file system, mounted anew
// or after a reboot, settles it.
TEST_F(UploadNoteTest, ANoteIsSettledOnlyOnTheFileSystemItNames) {
  const fs::path noted = Notes() / "0123456789abcdef";
  std::ofstream(files / "a.txt") << "a";
  {
    session::ReservedNote note;
    ASSERT_EQ(note.WriteSetAside(folder, kName, "a.txt"), 0);
    note.Leave();
  }
  std::string fileSystem;
  ASSERT_EQ(platform::FileSystemOf(folder, fileSystem), 0);
  ReplaceField(noted, kFileSystemField, "fuse.sshfs root@host:/srv /");
  for (int start = 0; start < 2; ++start) {
    const session::SettledNotes settled = session::SettleReservedNotes();
    ASSERT_EQ(settled.unsettled.size(), 1u);
    EXPECT_EQ(settled.unsettled[0].error, ENODEV);
    EXPECT_NE(session::UnsettledLine(settled.unsettled[0])
                  .find("(its name 'a.txt'): its file system is not mounted; its note stays"),
              std::string::npos)
        << session::UnsettledLine(settled.unsettled[0]);
    EXPECT_TRUE(fs::exists(noted));
  }
  ReplaceField(noted, kFileSystemField, fileSystem);
  ReplaceField(noted, kMountField, "an earlier boot:1");
  const session::SettledNotes settled = session::SettleReservedNotes();
  EXPECT_TRUE(settled.unsettled.empty());
  EXPECT_FALSE(fs::exists(noted));
  EXPECT_EQ(Read(files / "a.txt"), "a");
}

// A name claimed for an entry set aside is removed only on the entry's own mount, where the claim
// was made: an empty file of no permissions under that path on another file system stays.
TEST_F(UploadNoteTest, AClaimIsRemovedOnlyOnTheMountOfItsEntry) {
  const fs::path point = files / "point";
  fs::create_directories(point);
  const kest::test::FolderMount tmpfs(point);
  if (!tmpfs.Mounted()) GTEST_SKIP() << "no tmpfs mount: " << std::strerror(tmpfs.Error());
  ASSERT_EQ(::mknod((point / "b.txt").c_str(), S_IFREG, 0), 0);
  std::ofstream(files / "a.txt") << "a";
  {
    session::ReservedNote note;
    ASSERT_EQ(note.WriteSetAside(folder, kName, "a.txt"), 0);
    fs::rename(files / "a.txt", files / kName);
    platform::FolderFd into;
    ASSERT_EQ(platform::FolderFd::Open(point.string(), into), 0);
    ASSERT_EQ(note.NoteClaim(into, "b.txt"), 0);
    note.Leave();
  }
  const session::SettledNotes settled = session::SettleReservedNotes();
  EXPECT_EQ(settled.putBack, 1u);
  EXPECT_EQ(settled.claims, 0u);
  EXPECT_TRUE(fs::exists(point / "b.txt"));
  EXPECT_EQ(Read(files / "a.txt"), "a");
  EXPECT_TRUE(NoteFiles().empty());
}

TEST_F(UploadNoteTest, TheStartRemovesEveryNotedTemporaryAndLeavesOtherFilesOfTheNotesFolder) {
  const fs::path first = files / "a" / ".kest-upload-0000000000000001";
  const fs::path second = home.path() / "elsewhere" / ".kest-upload-0000000000000002";
  for (const fs::path& temporary : {first, second}) {
    fs::create_directories(temporary.parent_path());
    std::ofstream(temporary) << "part";
  }
  LeaveNote("0000000000000001", first);
  LeaveNote("0000000000000002", second);
  std::ofstream(Notes() / "kept.txt") << "not a note";
  EXPECT_EQ(session::SettleReservedNotes().removed, 2u);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(NoteFiles(), std::vector<fs::path>{Notes() / "kept.txt"});
  EXPECT_EQ(session::SettleReservedNotes().removed, 0u);
}

}  // namespace

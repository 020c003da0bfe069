// Changes of names cut short by a killed service: on a file system without renameat2's flags, the
// service killed before each call a change makes; on a FUSE mount, an upload's file that the
// mount numbers anew once remounted. The next start leaves every entry whole under one name.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "FtpTestSupport.h"
#include "platform/SiteFolders.h"
#include "session/ReservedNames.h"
#include "store/MachineRegistry.h"
#include "tests/support/CallSeam.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FolderMount.h"
#include "tests/support/SshfsMount.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

namespace fs = std::filesystem;
using kest::test::CallSeam;
using kest::test::ChildProcess;
using kest::test::ProgramRun;
using kest::test::RenamesOver;
using kest::test::RunProgram;
using kest::test::SeamCall;

// What NFS, 9p and FUSE mounts refuse: the service meets them as EINVAL.
constexpr unsigned kRefusedFlags = RENAME_NOREPLACE | RENAME_EXCHANGE;
constexpr const char* kUser = "bob";
constexpr const char* kPassword = "Bob-Pw1";
constexpr const char* kUploaded = "the uploaded file";

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries below a folder by their relative paths: a folder's ends in "/", a file's maps to
// what it holds. An entry of no permissions is marked " [mode 0]", a file of more names than one
// " [N links]", an entry of another kind " [other]".
using Tree = std::map<std::string, std::string>;

Tree TreeOf(const fs::path& folder) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    std::string path = entry.path().lexically_relative(folder).string();
    std::string value;
    if (S_ISDIR(info.st_mode))
      path += "/";
    else if (S_ISREG(info.st_mode))
      value = Contents(entry.path());
    else
      path += " [other]";
    if ((info.st_mode & 07777) == 0) path += " [mode 0]";
    if (S_ISREG(info.st_mode) && info.st_nlink != 1)
      path += " [" + std::to_string(info.st_nlink) + " links]";
    tree[path] = value;
  }
  return tree;
}

// The tree as a line; a file of more than a line's worth shows its size.
std::string TreeText(const Tree& tree) {
  constexpr size_t kShown = 40;
  std::string text = "{";
  for (const auto& [path, value] : tree) {
    text += " " + path;
    if (path.ends_with('/')) continue;
    text += value.size() > kShown ? "=<" + std::to_string(value.size()) + " bytes>" : "=" + value;
  }
  return text + " }";
}

void LayOut(const fs::path& folder, const Tree& tree) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [path, value] : tree) {
    if (path.ends_with('/'))
      fs::create_directories(folder / path);
    else
      std::ofstream(folder / path) << value;
  }
}

// The entries of the tree of a reserved name.
size_t ReservedIn(const Tree& tree) {
  size_t count = 0;
  for (const auto& [path, value] : tree) {
    std::string name = path.substr(0, path.find(' '));
    if (name.ends_with('/')) name.pop_back();
    count += session::IsReservedName(fs::path(name).filename().string()) ? 1 : 0;
  }
  return count;
}

// The claims of the tree: empty entries of no permissions.
size_t ClaimsIn(const Tree& tree) {
  size_t count = 0;
  for (const auto& [path, value] : tree) count += path.ends_with(" [mode 0]") && value.empty();
  return count;
}

// The files of reserved names in a folder that hold bytes: uploads' files under way.
std::vector<fs::path> UploadFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (session::IsReservedName(entry.path().filename().string()) && entry.is_regular_file() &&
        entry.file_size() > 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

fs::path NotesFolder() {
  return platform::GetSiteFolders().data / "uploads";
}

std::vector<std::string> Notes() {
  std::vector<std::string> names;
  if (!fs::exists(NotesFolder())) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(NotesFolder()))
    names.push_back(entry.path().filename().string());
  return names;
}

// What the latest start logged before its first domain started.
std::string LatestStart() {
  const std::string log = SystemLog();
  const size_t start = log.rfind("Starting service...");
  if (start == std::string::npos) return {};
  return log.substr(start, log.find("Starting domain - ", start) - start);
}

// A count of entries that start says it settled: "<prefix><count><suffix>" when there were any,
// no line ending in `suffix` when there were none.
struct SettledLine {
  const char* prefix;
  size_t count;
  const char* suffix;
};

void ExpectSettled(const std::string& start, const std::vector<SettledLine>& lines) {
  for (const SettledLine& line : lines) {
    const std::string said = line.prefix + std::to_string(line.count) + line.suffix;
    if (line.count == 0)
      EXPECT_EQ(start.find(line.suffix), std::string::npos) << start;
    else
      EXPECT_NE(start.find(said), std::string::npos) << said << "\n" << start;
  }
  for (const char* unsettled : {"Can't settle", "Kept '"})
    EXPECT_EQ(start.find(unsettled), std::string::npos) << start;
}

// curl's PUT over HTTPS of the file `body`: the status it got.
ProgramRun WebPut(int port, const std::string& path, const fs::path& body) {
  return RunProgram(
      {"curl", "-sS", "-k", "--max-time", "30", "-u", std::string(kUser) + ":" + kPassword, "-T",
       body.string(), "-o", "/dev/null", "-w", "%{http_code}",
       "https://127.0.0.1:" + std::to_string(port) + "/" + path},
      60s);
}

// curl's PUT over HTTPS of what it reads from its standard input, sent as it comes.
std::vector<std::string> StreamedPut(int port, const std::string& path) {
  return {"curl",
          "-sS",
          "-k",
          "--max-time",
          "120",
          "-H",
          "Expect:",
          "-u",
          std::string(kUser) + ":" + kPassword,
          "-T",
          "-",
          "-o",
          "/dev/null",
          "https://127.0.0.1:" + std::to_string(port) + "/" + path};
}

// The calls of the service that change a name below the user's home or in the notes folder, from
// Arm() on; with `killAt`, the service is killed before the call of that index.
class ChangeCalls {
public:
  static constexpr size_t kNone = SIZE_MAX;

  ChangeCalls(const fs::path& home, size_t killAt)
      : home_(fs::canonical(home).string() + "/"),
        notes_(fs::weakly_canonical(NotesFolder()).string()),
        killAt_(killAt) {}

  // The seam's hook.
  int Stop(const SeamCall& call) {
    if (!Watched(call)) return 0;
    const std::scoped_lock lock(mutex_);
    if (!armed_) return 0;
    if (calls_.size() == killAt_) {
      ::kill(call.process, SIGKILL);
      killed_ = true;
    }
    calls_.push_back(call);
    return 0;
  }

  [[nodiscard]] bool Kills() const { return killAt_ != kNone; }

  void Arm() {
    const std::scoped_lock lock(mutex_);
    armed_ = true;
  }

  [[nodiscard]] bool Killed() const {
    const std::scoped_lock lock(mutex_);
    return killed_;
  }

  // The calls by what they do, whichever variant the C library chose: "rename" for renameat and
  // renameat2, "open" for an openat2 that creates, and so on.
  [[nodiscard]] std::vector<std::string> Kinds() const {
    const std::scoped_lock lock(mutex_);
    std::vector<std::string> kinds;
    for (const SeamCall& call : calls_) {
      std::string kind = call.call;
      if (kind.ends_with('2')) kind.pop_back();
      if (kind.ends_with("at")) kind.resize(kind.size() - 2);
      kinds.push_back(kind);
    }
    return kinds;
  }

  [[nodiscard]] std::string Text() const {
    const std::scoped_lock lock(mutex_);
    std::string text;
    for (size_t i = 0; i < calls_.size(); ++i)
      text += std::to_string(i) + (i == killAt_ ? " (killed) " : " ") + ToText(calls_[i]) + "\n";
    return text;
  }

private:
  [[nodiscard]] bool Watched(const SeamCall& call) const {
    for (const std::string& path : call.paths) {
      if (path.starts_with(home_) || path == notes_ || path.starts_with(notes_ + "/")) return true;
    }
    return false;
  }

  const std::string home_;
  const std::string notes_;
  const size_t killAt_;
  mutable std::mutex mutex_;
  bool armed_ = false;           // guarded by mutex_
  bool killed_ = false;          // guarded by mutex_
  std::vector<SeamCall> calls_;  // guarded by mutex_
};

// A site with one domain serving FTP and HTTPS, its user bob, and the service started and stopped.
class KilledServiceTest : public ::testing::Test {
protected:
  KilledServiceTest() { ShortenServiceWaits(); }

  // The site, bob's home at `home`.
  void MakeSite(const fs::path& home) {
    kest::test::ftp::InstallCertificate();
    domain_.ftpPort = ReservedPort();
    domain_.https = true;
    domain_.httpsPort = ReservedPort();
    domain_.certificate = "localhost";
    WriteSite({domain_});
    const ProgramRun add = RunServer({"-adduser", "example", kUser, kPassword, home.string()});
    ASSERT_EQ(add.status, 0) << add.out << add.err;
  }

  // Starts the service by `command` and waits until its domains serve.
  void Start(ChildProcess& service, const std::vector<std::string>& command) const {
    (void)WriteMachineDword("Global", "sttm", 0);
    (void)WriteMachineDword("Global", "run", 1);
    ASSERT_TRUE(service.Start(command));
    ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 30s))
        << service.Errors() << SystemLog();
    ASSERT_TRUE(WaitUntil([&] { return Connect(domain_.httpsPort).valid(); }, 30s)) << SystemLog();
  }

  static void Stop(ChildProcess& service) {
    service.Kill(SIGTERM);
    EXPECT_EQ(service.Wait(40s), 0) << service.Errors();
  }

  static std::vector<std::string> ServiceCommand() {
    return {ServerProgram().string(), "-service"};
  }

  kest::test::TempHome home_;
  TestDomain domain_ = MakeDomain(1, "example", home_.path() / "files");
};

// A change of a user's: FTP commands, the last of which makes it, or a web PUT of kUploaded to
// `put`.
struct KilledChange {
  const char* name;    // of the test
  const char* answer;  // to the request that makes it, when whole
  std::vector<std::string> ftp;
  std::string put;
  Tree before;
  Tree after;
  // What the calls it makes that change a name do (ChangeCalls::Kinds), in order.
  std::vector<std::string> calls;
  // An entry it leaves under a reserved name is the upload's own file, not one set aside.
  bool upload = false;
};

std::ostream& operator<<(std::ostream& out, const KilledChange& change) {
  return out << change.name;
}

const KilledChange kChanges[] = {
    {"FtpMoveOfAFile",
     "250",
     {"RNFR a.txt", "RNTO b.txt"},
     "",
     {{"a.txt", "the file a"}, {"other.txt", "another file"}},
     {{"b.txt", "the file a"}, {"other.txt", "another file"}},
     {"mkdir", "open", "rename", "mknod", "rename", "unlink"}},
    {"FtpMoveOfAFolder",
     "250",
     {"RNFR d", "RNTO into/d"},
     "",
     {{"d/", ""}, {"d/f.txt", "the file in d"}, {"into/", ""}},
     {{"into/", ""}, {"into/d/", ""}, {"into/d/f.txt", "the file in d"}},
     {"mkdir", "open", "rename", "mkdir", "rename", "unlink"}},
    {"FtpRemovalOfAFile",
     "250",
     {"DELE a.txt"},
     "",
     {{"a.txt", "the file a"}, {"other.txt", "another file"}},
     {{"other.txt", "another file"}},
     {"mkdir", "open", "rename", "unlink", "unlink"}},
    {"WebUploadOfANewFile",
     "201",
     {},
     "new.bin",
     {{"other.txt", "another file"}},
     {{"new.bin", kUploaded}, {"other.txt", "another file"}},
     {"mkdir", "open", "open", "mknod", "rename", "unlink"},
     true},
    {"WebUploadOverAFile",
     "200",
     {},
     "t.bin",
     {{"t.bin", "the old t.bin"}},
     {{"t.bin", kUploaded}},
     {"mkdir", "open", "open", "rename", "unlink"},
     true},
};

class KilledChangeTest : public KilledServiceTest,
                         public ::testing::WithParamInterface<KilledChange> {
protected:
  void SetUp() override {
    if (const std::string why = CallSeam::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(MakeSite(userHome_));
    std::ofstream(body_) << kUploaded;
  }

  // Lays the home out as before the change, then makes the change with the service under the
  // seam, its calls watched by `calls`: what the last request got ("250 ...", "201").
  std::string Make(ChangeCalls& calls) {
    const KilledChange& change = GetParam();
    LayOut(userHome_, change.before);
    fs::remove_all(NotesFolder());
    CallSeam seam([&calls](const SeamCall& call) { return calls.Stop(call); });
    ChildProcess service;
    Start(service, seam.Wrap(ServiceCommand(), kRefusedFlags));
    if (HasFatalFailure()) return {};
    const std::string answer = Request(change, calls);
    if (!calls.Kills()) {
      Stop(service);
      return answer;
    }
    EXPECT_EQ(service.Wait(30s), 128 + SIGKILL) << service.Errors();
    return answer;
  }

  std::string Request(const KilledChange& change, ChangeCalls& calls) const {
    if (!change.put.empty()) {
      calls.Arm();
      const ProgramRun put = WebPut(domain_.httpsPort, change.put, body_);
      return put.out;
    }
    const platform::UniqueFd session = FtpSession(domain_.ftpPort, kUser, kPassword);
    EXPECT_TRUE(session.valid()) << SystemLog();
    for (size_t i = 0; i + 1 < change.ftp.size(); ++i)
      EXPECT_EQ(FtpAsk(session.get(), change.ftp[i]).substr(0, 3), "350") << change.ftp[i];
    calls.Arm();
    return FtpAsk(session.get(), change.ftp.back());
  }

  const fs::path userHome_ = home_.path() / "files" / kUser;
  const fs::path body_ = home_.path() / "body.txt";
};

TEST_P(KilledChangeTest, AChangeKilledBeforeAnyOfItsCallsIsFinishedOrUndoneAfterARestart) {
  const KilledChange& change = GetParam();
  ChangeCalls whole(userHome_, ChangeCalls::kNone);
  const std::string answer = Make(whole);
  ASSERT_FALSE(HasFatalFailure());
  const std::string calls = whole.Text();
  EXPECT_TRUE(answer.starts_with(change.answer)) << answer;
  EXPECT_EQ(TreeText(TreeOf(userHome_)), TreeText(change.after));
  EXPECT_EQ(whole.Kinds(), change.calls) << calls;
  EXPECT_EQ(Notes(), std::vector<std::string>{});

  const size_t count = whole.Kinds().size();
  ASSERT_GT(count, 0u);
  for (size_t k = 0; k < count; ++k) {
    SCOPED_TRACE("killed before call " + std::to_string(k) + " of\n" + calls);
    ChangeCalls cut(userHome_, k);
    (void)Make(cut);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(cut.Killed()) << cut.Text();
    const Tree left = TreeOf(userHome_);
    const size_t reserved = ReservedIn(left);
    const size_t claims = ClaimsIn(left);

    ChildProcess restart;
    Start(restart, UnderRefusedCalls(ServiceCommand(), kRefusedFlags));
    ASSERT_FALSE(HasFatalFailure());
    const Tree settled = TreeOf(userHome_);
    EXPECT_TRUE(settled == change.before || settled == change.after)
        << "left " << TreeText(left) << "\nsettled " << TreeText(settled);
    EXPECT_EQ(Notes(), std::vector<std::string>{});
    ExpectSettled(
        LatestStart(),
        {{"Removed ", claims,
          " empty entr(y/ies) that unfinished changes of an earlier run made to claim a name"},
         {"Removed ", change.upload ? reserved : 0, " unfinished upload(s) of an earlier run"},
         {"Put back ", change.upload ? 0 : reserved,
          " entr(y/ies) an unfinished change of an earlier run set aside"},
         // The replaced file is never set aside where the exchange is refused.
         {"Removed ", 0, " file(s) that uploads of an earlier run replaced"}});
    Stop(restart);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, KilledChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<KilledChange>& info) {
                           return std::string(info.param.name);
                         });

// A web upload to a home on an sshfs mount, cut short while its body comes.
struct RemountedUpload {
  const char* name;
  std::string target;
  Tree before;
};

std::ostream& operator<<(std::ostream& out, const RemountedUpload& upload) {
  return out << upload.name;
}

const RemountedUpload kRemountedUploads[] = {
    {"NewFile", "new.bin", {{"other.txt", "another file"}}},
    {"Replacement", "t.bin", {{"other.txt", "another file"}, {"t.bin", "the old t.bin"}}},
};

// The site with bob's home on an sshfs mount of the folder `backing_`.
class SshfsHomeTest : public KilledServiceTest {
protected:
  void SetUp() override {
    fs::create_directories(backing_);
    mount_.emplace(backing_, mountPoint_);
    if (!mount_->Mounted()) GTEST_SKIP() << mount_->Reason();
    ASSERT_NO_FATAL_FAILURE(MakeSite(mountPoint_));
  }

  const fs::path backing_ = home_.path() / "backing";
  const fs::path mountPoint_ = home_.path() / "mount";
  std::optional<kest::test::SshfsMount> mount_;
  // Ended before the mount goes.
  ChildProcess service_;
};

class RemountedUploadTest : public SshfsHomeTest,
                            public ::testing::WithParamInterface<RemountedUpload> {};

// The identity (device and inode) of an entry through the mount.
std::pair<dev_t, ino_t> IdentityOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

TEST_P(RemountedUploadTest, AnUploadCutShortOnAFuseHomeIsSettledAfterARemount) {
  const RemountedUpload& upload = GetParam();
  LayOut(backing_, upload.before);
  // Met first on this mount, it takes the first number the mount gives a file; the next mount,
  // numbering anew, gives that number to the upload's file, met first there.
  ASSERT_TRUE(fs::exists(mountPoint_ / "other.txt"));
  ASSERT_NO_FATAL_FAILURE(Start(service_, ServiceCommand()));
  ChildProcess put(StreamedPut(domain_.httpsPort, upload.target));
  put.Write(std::string(256 * 1024, 'x'));
  fs::path file;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<fs::path> files = UploadFiles(backing_);
        if (files.size() == 1) file = files.front();
        return !file.empty();
      },
      30s))
      << put.Errors() << SystemLog();
  const fs::path mounted = mountPoint_ / file.filename();
  const std::pair<dev_t, ino_t> made = IdentityOf(mounted);
  ASSERT_NE(made.second, 0u);
  service_.Kill(SIGKILL);
  ASSERT_EQ(service_.Wait(30s), 128 + SIGKILL);
  put.CloseInput();
  (void)put.Wait(30s);
  ASSERT_EQ(Notes().size(), 1u);

  mount_.reset();
  mount_.emplace(backing_, mountPoint_);
  ASSERT_TRUE(mount_->Mounted()) << mount_->Reason();
  ASSERT_NE(IdentityOf(mounted), made) << "the mount numbered the upload's file as before";
  ASSERT_NO_FATAL_FAILURE(Start(service_, ServiceCommand()));
  EXPECT_EQ(TreeText(TreeOf(backing_)), TreeText(upload.before));
  EXPECT_EQ(Notes(), std::vector<std::string>{});
  ExpectSettled(LatestStart(), {{"Removed ", 1, " unfinished upload(s) of an earlier run"}});
  Stop(service_);
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, RemountedUploadTest, ::testing::ValuesIn(kRemountedUploads),
                         [](const ::testing::TestParamInfo<RemountedUpload>& info) {
                           return std::string(info.param.name);
                         });

// A move in the top folder of an sshfs home, which the service is killed at once it claimed the new
// name: the entry lies set aside and the claim under the new name.
struct MissingMount {
  const char* name;
  std::vector<std::string> ftp;  // the move
  std::string claimed;           // its new name
  Tree before;
};

std::ostream& operator<<(std::ostream& out, const MissingMount& move) {
  return out << move.name;
}

const MissingMount kMissingMounts[] = {
    {"FileMove", {"RNFR a.txt", "RNTO b.txt"}, "b.txt", {{"a.txt", "the file a"}}},
    {"FolderMove", {"RNFR d", "RNTO e"}, "e", {{"d/", ""}, {"d/f.txt", "the file in d"}}},
};

class MissingMountTest : public SshfsHomeTest, public ::testing::WithParamInterface<MissingMount> {
protected:
  // Starts the service, which settles the notes left, and stops it: what its start logged.
  std::string StartAndStop() {
    ChildProcess service;
    Start(service, ServiceCommand());
    if (HasFatalFailure()) return {};
    Stop(service);
    return LatestStart();
  }
};

// The next start, while the mount is missing and then while a tmpfs lies in its place, finds
// nothing under the reserved name: the folder lies on another file system than the one noted, so
// it changes nothing there, keeps the note and says why; the start once the mount is back settles
// it.
TEST_P(MissingMountTest, AStartWithoutTheHomesMountKeepsTheNote) {
  if (const std::string why = CallSeam::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const MissingMount& move = GetParam();
  LayOut(backing_, move.before);
  const std::string claimed = (fs::canonical(mountPoint_) / move.claimed).string();
  CallSeam seam([&](const SeamCall& call) {
    if (RenamesOver(call, claimed)) ::kill(call.process, SIGKILL);
    return 0;
  });
  ASSERT_NO_FATAL_FAILURE(Start(service_, seam.Wrap(ServiceCommand())));
  {
    const platform::UniqueFd session = FtpSession(domain_.ftpPort, kUser, kPassword);
    ASSERT_TRUE(session.valid()) << SystemLog();
    EXPECT_EQ(FtpAsk(session.get(), move.ftp[0]).substr(0, 3), "350");
    (void)FtpAsk(session.get(), move.ftp[1]);
  }
  ASSERT_EQ(service_.Wait(30s), 128 + SIGKILL) << service_.Errors();
  const Tree left = TreeOf(backing_);
  ASSERT_EQ(ReservedIn(left), 1u) << TreeText(left);
  ASSERT_EQ(ClaimsIn(left), 1u) << TreeText(left);
  ASSERT_EQ(Notes().size(), 1u);

  const std::string waits = "its file system is not mounted; its note stays";
  mount_.reset();
  {
    SCOPED_TRACE("the mount missing");
    EXPECT_NE(StartAndStop().find(waits), std::string::npos) << SystemLog();
    EXPECT_EQ(Notes().size(), 1u);
    EXPECT_TRUE(TreeOf(mountPoint_).empty());
  }
  {
    SCOPED_TRACE("a tmpfs in its place");
    const kest::test::FolderMount tmpfs(mountPoint_);
    if (!tmpfs.Mounted()) GTEST_SKIP() << "no tmpfs mount: " << std::strerror(tmpfs.Error());
    // An empty entry of no permissions under the claimed name, which is not the claim.
    ASSERT_EQ(::mknod((mountPoint_ / move.claimed).c_str(), S_IFREG, 0), 0);
    EXPECT_NE(StartAndStop().find(waits), std::string::npos) << SystemLog();
    EXPECT_EQ(Notes().size(), 1u);
    EXPECT_EQ(TreeText(TreeOf(mountPoint_)), TreeText({{move.claimed + " [mode 0]", ""}}));
  }
  EXPECT_EQ(TreeText(TreeOf(backing_)), TreeText(left));

  mount_.emplace(backing_, mountPoint_);
  ASSERT_TRUE(mount_->Mounted()) << mount_->Reason();
  const std::string start = StartAndStop();
  EXPECT_EQ(TreeText(TreeOf(backing_)), TreeText(move.before));
  EXPECT_EQ(Notes(), std::vector<std::string>{});
  ExpectSettled(
      start, {{"Removed ", 1,
               " empty entr(y/ies) that unfinished changes of an earlier run made to claim a name"},
              {"Put back ", 1, " entr(y/ies) an unfinished change of an earlier run set aside"}});
}

INSTANTIATE_TEST_SUITE_P(EveryMove, MissingMountTest, ::testing::ValuesIn(kMissingMounts),
                         [](const ::testing::TestParamInfo<MissingMount>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kest::test::app

/*
 * Checks CallSeam against real system calls: which calls the hook is given, how they read as text,
 * and what each answer does to the call. The tests make calls in a RunFiltered body or in a child
 * started through Wrap, then compare the errnos and the folder's content with what the hook saw.
 * The fixture's descriptor is opened through a symbolic link, so relative names show the real path
 * while absolute ones keep the link. Hooks run on the seam's own thread, so records they share
 * with a test are locked; results a body writes need no lock, since RunFiltered joins its thread
 * first.
 */
#include "tests/support/CallSeam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

// The errno of a call that failed; 0 when it succeeded.
int ErrorOf(long result) {
  // errno is read here, so the call must be the argument itself, with nothing run in between.
  return result < 0 ? errno : 0;
}

// An open's errno, closing what it opened.
int OpenError(int fd) {
  // Only a failed open reports errno; a good one returns 0 below, whatever close leaves in errno.
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int OpenAt2(int folder, const char* name, uint64_t flags) {
  open_how how{};
  how.flags = flags;
  // openat2 refuses a mode without O_CREAT with EINVAL, where openat would ignore it, so plain
  // opens pass 0.
  how.mode = flags & O_CREAT ? 0600 : 0;
  return static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how));
}

// Made by number, so the seam meets renameat2 itself whatever a libc wrapper would choose; the
// tests compare the call's name.
int RenameAt2(int from, const char* name, int to, const char* newName, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, from, name, to, newName, flags));
}

// Names directly in the folder, not those in subfolders; a set, because a directory gives its
// entries in no fixed order.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The calls a seam's hook saw, as lines, and the processes that made them.
class SeenCalls {
public:
  // Runs on the seam's thread. Returning 0 lets the call go on, so a test can use this as its
  // whole hook.
  int Record(const SeamCall& call) {
    const std::scoped_lock lock(mutex_);
    lines_.push_back(ToText(call));
    processes_.insert(call.process);
    return 0;
  }
  // Returns a copy made under the lock, so the caller can compare it while the seam still serves.
  std::vector<std::string> Lines() const {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }
  std::set<pid_t> Processes() const {
    const std::scoped_lock lock(mutex_);
    return processes_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::set<pid_t> processes_;       // guarded by mutex_
};

// A folder `real` in a fresh home and a symbolic link `link` to it, as /srv often is.
class CallSeamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so no test has to ask for itself
    // whether a seam works here.
    if (const std::string why = CallSeam::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    fs::create_directory(real_);
    fs::create_directory_symlink(real_, link_);
    // Without O_NOFOLLOW the link is followed even with O_PATH, so the descriptor stands for
    // `real`, not for the link.
    folder_.Reset(::open(link_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder_.valid());
  }

  // Must stay before real_ and link_, whose initializers use it: members are initialized in the
  // order they are declared.
  const TempHome home_;
  const fs::path real_ = home_.path() / "real";
  const fs::path link_ = home_.path() / "link";
  // The folder reached through the link; /proc shows its real path.
  platform::UniqueFd folder_;
};

// One call of a filtered body, its errno, and the line the hook is to see of it (none when empty).
struct Step {
  // Captures the test's locals by reference, so a step must not outlive the test that made it.
  std::function<int()> run;
  int error = 0;
  std::string seen;
};

// The steps depend on their order: "file" is made, moved into "made" and removed there, and only
// then is "made" empty enough for AT_REMOVEDIR to succeed.
TEST_F(CallSeamTest, TheHookSeesEachCallThatChangesANameWithItsAbsolutePaths) {
  const int at = folder_.get();
  // Canonical, because /proc gives a descriptor's path with its links resolved, including links
  // above the home.
  const std::string r = fs::canonical(real_).string();
  const std::string l = link_.string();
  const std::string cwd = fs::current_path().string();
  const std::string hard = l + "/hard";
  const std::string hard2 = l + "/hard2";
  // Flags are expected in octal after a leading 0: O_CREAT | O_EXCL | O_WRONLY is 0100 + 0200 +
  // 01, so 0301, and no flags give 00. The two read-only opens have an empty line, since without
  // O_CREAT they must not reach the hook.
  const std::vector<Step> steps = {
      {[&] { return ErrorOf(::mkdirat(at, "made", 0750)); }, 0, "mkdirat " + r + "/made 0750"},
      {[&] { return OpenError(::openat(at, "file", O_CREAT | O_EXCL | O_WRONLY, 0640)); }, 0,
       "openat " + r + "/file 0301"},
      {[&] { return OpenError(::openat(at, "file", O_RDONLY)); }, 0, ""},
      {[&] { return OpenError(OpenAt2(at, "file", O_RDONLY)); }, 0, ""},
      {[&] { return OpenError(OpenAt2(at, "fresh", O_CREAT | O_WRONLY)); }, 0,
       "openat2 " + r + "/fresh 0101"},
      {[&] { return ErrorOf(::mknodat(at, "node", S_IFREG | 0600, 0)); }, 0,
       "mknodat " + r + "/node 0100600"},
      {[&] { return ErrorOf(RenameAt2(at, "file", at, "made/file", 0)); }, 0,
       "renameat2 " + r + "/file " + r + "/made/file 00"},
      // An absolute path stays as given.
      {[&] { return ErrorOf(::linkat(at, "node", AT_FDCWD, hard.c_str(), 0)); }, 0,
       "linkat " + r + "/node " + hard + " 00"},
      {[&] { return ErrorOf(::symlinkat("node", at, "soft")); }, 0, "symlinkat " + r + "/soft 00"},
      {[&] { return ErrorOf(::unlinkat(at, "made/file", 0)); }, 0,
       "unlinkat " + r + "/made/file 00"},
      {[&] { return ErrorOf(::unlinkat(at, "made", AT_REMOVEDIR)); }, 0,
       "unlinkat " + r + "/made 01000"},
      {[&] { return ErrorOf(::unlinkat(AT_FDCWD, "kest-seam-no-such-name", 0)); }, ENOENT,
       "unlinkat " + cwd + "/kest-seam-no-such-name 00"},
#ifdef SYS_rename
      {[&] { return ErrorOf(::syscall(SYS_rename, hard.c_str(), hard2.c_str())); }, 0,
       "rename " + hard + " " + hard2 + " 00"},
#endif
  };
  SeenCalls seen;
  CallSeam seam([&seen](const SeamCall& call) { return seen.Record(call); });
  std::vector<int> errors;
  ASSERT_TRUE(seam.RunFiltered([&] {
    for (const Step& step : steps) errors.push_back(step.run());
  }));

  std::vector<int> expectedErrors;
  std::vector<std::string> expectedLines;
  for (const Step& step : steps) {
    expectedErrors.push_back(step.error);
    // Steps without a line are left out, so comparing the whole list below also proves that the
    // hook saw nothing of them.
    if (!step.seen.empty()) expectedLines.push_back(step.seen);
  }
  EXPECT_EQ(errors, expectedErrors);
  EXPECT_EQ(seen.Lines(), expectedLines);
  // The body runs on another thread but in the same thread group, so the one id seen is this
  // process's.
  EXPECT_EQ(seen.Processes(), std::set<pid_t>{::getpid()});
#ifdef SYS_rename
  // Depends on the last step: without SYS_rename the hard link would still be called "hard".
  EXPECT_EQ(Listing(real_), (std::set<std::string>{"fresh", "hard2", "node", "soft"}));
#endif
}

// Each call could succeed on this folder if it ran, so EACCES can only be the hook's answer, and
// the unchanged folder shows that none ran.
TEST_F(CallSeamTest, ACallTheHookFailsDoesNotRun) {
  std::ofstream(real_ / "file") << "kept";
  fs::create_directory(real_ / "folder");
  const int at = folder_.get();
  const std::vector<std::function<int()>> calls = {
      [&] { return ErrorOf(::mkdirat(at, "new", 0755)); },
      [&] { return OpenError(::openat(at, "new", O_CREAT | O_WRONLY, 0644)); },
      [&] { return OpenError(::openat(at, "file", O_CREAT | O_TRUNC | O_WRONLY, 0644)); },
      [&] { return OpenError(OpenAt2(at, "new", O_CREAT | O_WRONLY)); },
      [&] { return ErrorOf(::mknodat(at, "new", S_IFREG | 0644, 0)); },
      [&] { return ErrorOf(RenameAt2(at, "file", at, "new", 0)); },
      [&] { return ErrorOf(::linkat(at, "file", at, "new", 0)); },
      [&] { return ErrorOf(::symlinkat("file", at, "new")); },
      [&] { return ErrorOf(::unlinkat(at, "file", 0)); },
      [&] { return ErrorOf(::unlinkat(at, "folder", AT_REMOVEDIR)); },
  };
  CallSeam seam([](const SeamCall&) { return EACCES; });
  std::vector<int> errors;
  ASSERT_TRUE(seam.RunFiltered([&] {
    for (const auto& call : calls) errors.push_back(call());
  }));

  EXPECT_EQ(errors, std::vector<int>(calls.size(), EACCES));
  EXPECT_EQ(Listing(real_), (std::set<std::string>{"file", "folder"}));
  std::ifstream file(real_ / "file");
  // The listing cannot show this: the open with O_TRUNC would have kept the name and emptied the
  // file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "kept");
}

// The hook makes the very file that the stopped call wants to create with O_EXCL. EEXIST shows
// that the program had finished before the kernel ran the call; had the call run first, it would
// have given 0.
TEST_F(CallSeamTest, AHookRunsAProgramBeforeTheCallRuns) {
  const fs::path taken = real_ / "taken";
  CallSeam seam([&taken](const SeamCall&) {
    // A touch that fails turns into EIO, which the check for EEXIST tells apart from a call that
    // simply succeeded.
    return RunProgram({"touch", taken.string()}).status == 0 ? 0 : EIO;
  });
  int error = 0;
  ASSERT_TRUE(seam.RunFiltered([&] {
    error = OpenError(::openat(folder_.get(), "taken", O_CREAT | O_EXCL | O_WRONLY, 0644));
  }));
  EXPECT_EQ(error, EEXIST);
}

TEST_F(CallSeamTest, AWrappedProgramKilledByTheHookMakesNoFurtherCall) {
  const std::string before = (real_ / "A").string();
  const std::string after = (real_ / "B").string();
  const std::string home = home_.path().string();
  // The mutex and the list are declared before the seam and the child after it, so at the end the
  // child is reaped first, then the seam's thread is joined, and only then do the things its hook
  // uses go.
  std::mutex mutex;
  std::vector<pid_t> callers;  // guarded by mutex
  CallSeam seam([&](const SeamCall& call) {
    // The interpreter may make watched calls of its own elsewhere; only those whose first path
    // begins with the test's home are counted.
    if (call.paths.empty() || call.paths.front().rfind(home, 0) != 0) return 0;
    const std::scoped_lock lock(mutex);
    callers.push_back(call.process);
    // The first counted call is the mkdir, which runs; the second is the rename, which is still
    // stopped when the kill arrives. So A exists and B does not.
    if (callers.size() == 2) ::kill(call.process, SIGKILL);
    return 0;
  });
  ChildProcess child(
      seam.Wrap({kSystemPython, "-B", "-I", "-c",
                 "import os, sys; os.mkdir(sys.argv[1]); os.rename(sys.argv[1], sys.argv[2])",
                 before, after}));
  ASSERT_TRUE(child.Started());

  EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 128 + SIGKILL) << child.Errors();
  EXPECT_TRUE(fs::is_directory(before));
  EXPECT_FALSE(fs::exists(after));
  const std::scoped_lock lock(mutex);
  EXPECT_EQ(callers, (std::vector<pid_t>{child.Pid(), child.Pid()}));
}

// Prints the errnos of renameat2(a, b, RENAME_NOREPLACE), link(a, c) and rename(a, d).
constexpr const char* kRefusedCallsScript = R"(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b, c, d = (os.path.join(sys.argv[1], n) for n in 'abcd')
def errno_of(result): return 0 if result == 0 else ctypes.get_errno()
print(errno_of(libc.renameat2(-100, a.encode(), -100, b.encode(), 1)),
      errno_of(libc.linkat(-100, a.encode(), -100, c.encode(), 0)),
      errno_of(libc.rename(a.encode(), d.encode())))
)";

TEST_F(CallSeamTest, AWrappedProgramMeetsTheRefusedCallsBeforeTheHook) {
  SeenCalls seen;
  CallSeam seam([&seen](const SeamCall& call) { return seen.Record(call); });
  // -B keeps Python from writing bytecode files, whose creation would reach the hook and upset the
  // count of calls below.
  const std::vector<std::string> script = {
      kSystemPython, "-B", "-I", "-c", kRefusedCallsScript, real_.string(),
  };
  const std::vector<std::string> lines[] = {
      seam.Wrap(script, RENAME_NOREPLACE, true),
      UnderRefusedCalls(script, RENAME_NOREPLACE, true),
  };
  // Each round needs a new "a", because the script's last rename moves it to "d"; the second
  // round's rename replaces the "d" of the first.
  for (const std::vector<std::string>& line : lines) {
    std::ofstream(real_ / "a") << "a";
    const ProgramRun run = RunProgram(line);
    EXPECT_EQ(run.status, 0) << run.err;
    // 22 is EINVAL for the refused rename flag, 1 is EPERM for the refused link, and 0 is the
    // plain rename that both command lines let through.
    EXPECT_EQ(run.out, "22 1 0\n");
  }

  const std::vector<std::string> calls = seen.Lines();
  // Of six calls in two runs only one is recorded: the first run's plain rename. Its other two are
  // refused before the hook, and the second run has no seam.
  ASSERT_EQ(calls.size(), 1u);
  // Only the two paths are compared, since libc may carry out rename through rename, renameat or
  // renameat2.
  EXPECT_NE(calls.front().find(" " + (real_ / "a").string() + " " + (real_ / "d").string() + " "),
            std::string::npos)
      << calls.front();
}

// RefuseCalls lasts for the rest of the process: CTest runs each test in a process of its own.
TEST_F(CallSeamTest, ARefusedCallNeverReachesTheHook) {
  ASSERT_TRUE(RefuseCalls({.renameFlags = RENAME_NOREPLACE}));
  std::ofstream(real_ / "a") << "a";
  SeenCalls seen;
  CallSeam seam([&seen](const SeamCall& call) { return seen.Record(call); });
  const int at = folder_.get();
  int refused = 0;
  int renamed = 0;
  ASSERT_TRUE(seam.RunFiltered([&] {
    // No "b" exists, so a rename that ran would succeed; EINVAL therefore comes from the refusal,
    // and "a" is still there for the next rename.
    refused = ErrorOf(RenameAt2(at, "a", at, "b", RENAME_NOREPLACE));
    renamed = ErrorOf(RenameAt2(at, "a", at, "c", 0));
  }));

  EXPECT_EQ(refused, EINVAL);
  EXPECT_EQ(renamed, 0);
  const std::string r = fs::canonical(real_).string();
  EXPECT_EQ(seen.Lines(), std::vector<std::string>{"renameat2 " + r + "/a " + r + "/c 00"});
}

TEST_F(CallSeamTest, AStatReachesTheHookOnlyWhenStatsAreWatched) {
  std::ofstream(real_ / "file") << "file";
  const std::string file = (real_ / "file").string();
  for (const bool stats : {false, true}) {
    // Each round has its own record and its own seam, since what a seam watches is chosen when it
    // is made.
    SeenCalls seen;
    CallSeam seam([&seen](const SeamCall& call) { return seen.Record(call); }, stats);
    ASSERT_TRUE(seam.RunFiltered([&] {
      struct statx status {};
      EXPECT_EQ(ErrorOf(::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE, &status)),
                0);
    }));
    // The process id stays 0 here; that does not matter, because a line holds only the name, the
    // paths and the flags.
    const SeamCall statx = {"statx", {file}, AT_SYMLINK_NOFOLLOW};
    EXPECT_EQ(seen.Lines(), stats ? std::vector{ToText(statx)} : std::vector<std::string>{})
        << "stats " << stats;
  }
}

}  // namespace
}  // namespace kest::test

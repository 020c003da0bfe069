/*
 * Starts real programs through RunPostTransferCommand and RunExternal and checks the success flag,
 * message and exit code that come back. RunPost packs these three into an Outcome so that a test
 * can compare them in a few lines. The AppFlags argument decides whether the call waits: with
 * serversRunning at 1 it waits for the program, and it stops waiting once the value drops to 0.
 * Programs that outlive the call or get killed leave a file in a temporary folder, which the tests
 * poll through WaitForFile or read pids from for ProcessEnded.
 */
#include "common/ExternalCommand.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/AppFlags.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  bool ok = false;
  std::string message;
  // No test expects this value, so a call that leaves the code unset fails the comparison.
  int exitCode = -99;
};

// The second text is fixed at "/srv/current", so templates passed here use %1 alone; a test that
// needs %2 calls RunPostTransferCommand itself.
Outcome RunPost(std::string_view tmpl, std::string_view first, int expected, int timeout,
                const AppFlags& flags) {
  Outcome o;
  o.ok = RunPostTransferCommand(tmpl, first, "/srv/current", expected, o.message, o.exitCode,
                                timeout, flags);
  return o;
}

// Sets the value again on each call, so a change made through an earlier reference does not carry
// over.
AppFlags& Running() {
  thread_local AppFlags flags;
  flags.serversRunning = 1;
  return flags;
}

bool WaitForFile(const fs::path& path) {
  // Up to 1000 naps of 10 ms, about ten seconds. The check after the loop decides the result, so a
  // file that appears during the last nap still counts.
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(path);
}

// Gone, or a zombie waiting for a reaper other than us.
bool ProcessGone(pid_t pid) {
  // Signal 0 delivers nothing; kill only reports whether the pid can be signalled.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  // The stat line starts "pid (name) state". Reading by words works because the programs checked
  // here, sh and sleep, have no space in their names. If the entry vanishes after the kill check,
  // state stays empty, the answer is false, and the next poll in ProcessEnded settles it.
  stat >> pidText >> name >> state;
  return state == "Z" || state == "X";
}

// A killed process ends once the kernel has delivered the signal, which a busy machine may delay.
bool ProcessEnded(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ProcessGone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// Quoted and bare text that touch form one argument, so f"g h"i gives "fg hi". One kind of quote
// is plain text inside the other, an unclosed quote runs to the end of the line, and "" yields an
// empty argument instead of vanishing.
TEST(ExternalCommandTest, SplitKeepsQuotedPartsWhole) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"prog a  b", {"prog", "a", "b"}},
      {"prog \"b c\" 'd e'", {"prog", "b c", "d e"}},
      {"f\"g h\"i", {"fg hi"}},
      {"prog \"it's\" 'say \"x\"'", {"prog", "it's", "say \"x\""}},
      {"prog \"open", {"prog", "open"}},
      {"prog \"\"", {"prog", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandArguments(c.line), c.args) << c.line;
}

// An expected code of -1 accepts any result: a program ending with 3 passes against 3 and -1 but
// fails against 0. The message and exit code report the program's real code whether or not it was
// accepted.
TEST(ExternalCommandTest, ExitCodeIsJudgedAgainstTheExpectedCode) {
  struct Case {
    int programCode;
    int expected;
    bool ok;
  } cases[] = {{0, 0, true}, {3, 0, false}, {3, 3, true}, {3, -1, true}, {0, 5, false}};
  for (const Case& c : cases) {
    const std::string tmpl = "/bin/sh -c 'exit " + std::to_string(c.programCode) + "'";
    Outcome o = RunPost(tmpl, "", c.expected, 0, Running());
    EXPECT_EQ(o.ok, c.ok) << tmpl << " expected " << c.expected;
    EXPECT_EQ(o.message, "return code - " + std::to_string(c.programCode));
    EXPECT_EQ(o.exitCode, c.programCode);
  }
}

// The assignment and $x only work when a shell reads the line, so a code of 7 proves that one did.
TEST(ExternalCommandTest, AdministratorCommandRunsThroughTheShell) {
  std::string message;
  int code = -1;
  EXPECT_TRUE(RunExternal("x=7; exit $x", 7, message, code, 0, Running()));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(message, "return code - 7");
}

// With sh -c, the first argument after the script becomes $0, which is how the marker path reaches
// the redirection. The 0.2 second sleep delays the file beyond the start of the program, so the
// polling below shows that the program went on by itself.
TEST(ExternalCommandTest, NoWaitCodeReturnsAtOnceAndTheProgramStillRuns) {
  kest::test::TempHome home;
  const fs::path marker = home.path() / "done";
  Outcome o = RunPost("/bin/sh -c 'sleep 0.2; echo x > \"$0\"' %1", marker.string(), kRunNoWait,
                      0, Running());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.message, "");
  EXPECT_TRUE(WaitForFile(marker));
}

// The program ends with 4, yet the exit code stays 0 because nobody waits for it. An expected code
// of 0 then counts as failure, while RunExternal with -1 succeeds with an empty message.
TEST(ExternalCommandTest, WithoutRunningServersTheProgramStartsButIsNotWaitedFor) {
  kest::test::TempHome home;
  AppFlags stopped;
  const fs::path marker = home.path() / "started";
  Outcome o = RunPost("/bin/sh -c 'echo x > \"$0\"; exit 4' %1", marker.string(), 0, 0, stopped);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "result - 259, expected 0, (0-0)");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_TRUE(WaitForFile(marker));

  std::string message;
  int code = -1;
  EXPECT_TRUE(RunExternal("true", -1, message, code, 0, stopped));
  EXPECT_EQ(message, "");
  EXPECT_EQ(code, 0);
}

TEST(ExternalCommandTest, TimeOutEndsTheProgramWithItsGroup) {
  kest::test::TempHome home;
  const fs::path pids = home.path() / "pids";
  // The shell writes its own pid, then that of the background sleep, and waits. Ending the shell
  // alone would leave the sleep running for its 30 seconds, so checking both pids proves that the
  // whole group was ended.
  Outcome o = RunPost("/bin/sh -c 'echo $$ > \"$0\"; sleep 30 & echo $! >> \"$0\"; wait' %1",
                      pids.string(), 0, 1, Running());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Function timed out in 2 seconds");
  EXPECT_EQ(o.exitCode, 0);
  std::ifstream in(pids);
  pid_t shell = 0, sleeper = 0;
  // Stops the test when a pid is missing, since kill with pid 0 would check the test's own process
  // group.
  ASSERT_TRUE(in >> shell >> sleeper);
  EXPECT_TRUE(ProcessEnded(shell));
  EXPECT_TRUE(ProcessEnded(sleeper));
}

TEST(ExternalCommandTest, StoppingTheServersEndsTheWait) {
  AppFlags flags;
  flags.serversRunning = 1;
  std::thread stopper([&flags] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flags.serversRunning = 0;
  });
  Outcome o = RunPost("/bin/sleep 30", "", 0, 0, flags);
  // Joined before the checks because the thread holds a reference to flags, and destroying a
  // thread that is still joinable terminates the process.
  stopper.join();
  EXPECT_FALSE(o.ok);
  // Only the start of the message is compared; the figures in the parentheses are left open.
  EXPECT_EQ(o.message.rfind("result - 259, expected 0, (", 0), 0u) << o.message;
  EXPECT_EQ(o.exitCode, 0);
}

TEST(ExternalCommandTest, ClientFileNamesNeverReachAShell) {
  kest::test::TempHome home;
  const fs::path dir = home.path();
  // A shell would split this at the semicolon and create PWN in the working directory, which is
  // why the relative path is checked as well as the temporary folder.
  const std::string name = (dir / "x;touch PWN").string();
  Outcome o = RunPost("/usr/bin/touch %1", name, 0, 0, Running());
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_TRUE(fs::exists(name));
  EXPECT_FALSE(fs::exists(dir / "PWN"));
  EXPECT_FALSE(fs::exists("PWN"));

  // The spaces must not split the name, and $(...) must stay text: one file with exactly this name
  // appears.
  const std::string spaced = (dir / "a b $(touch PWN2)").string();
  o = RunPost("/usr/bin/touch %1", spaced, 0, 0, Running());
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_TRUE(fs::exists(spaced));
  EXPECT_FALSE(fs::exists(dir / "PWN2"));
}

TEST(ExternalCommandTest, BothTextsAreSubstitutedOnceInsideArguments) {
  kest::test::TempHome home;
  const fs::path out = home.path() / "out";
  std::string message;
  int code = 0;
  // The first text itself contains %2, which must come out unchanged: inserted text is not
  // searched for placeholders again. The space in "/cur dir" does not split it either, so $2 is
  // still the output path.
  ASSERT_TRUE(RunPostTransferCommand("/bin/sh -c 'printf \"%s|%s\" \"$0\" \"$1\" > \"$2\"' %1 %2 " +
                                         out.string(),
                                     "file %2", "/cur dir", 0, message, code, 0, Running()))
      << message;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "file %2|/cur dir");
}

TEST(ExternalCommandTest, StartFailureAndOverlongCommandsAreRefused) {
  Outcome o = RunPost("/nonexistent/program %1", "x", 0, 0, Running());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "External execute error - No such file or directory");

  const std::string tmpl = "/bin/true %1";  // 10 characters before the substitution
  // "/bin/true " takes 10 characters, so 510 more make exactly 520, which is accepted; the next
  // call makes 521 and is refused.
  o = RunPost(tmpl, std::string(kMaxCommandLineChars - 10, 'a'), 0, 0, Running());
  EXPECT_TRUE(o.ok) << o.message;
  o = RunPost(tmpl, std::string(kMaxCommandLineChars - 9, 'a'), 0, 0, Running());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "External execute error - command line longer than 520 characters");
}

// The crash report of the program: written once, by the fatal-signal handler or for an exception.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace platform {
namespace {

using kest::test::ProgramRun;
using kest::test::RunProgram;

// Binary mode keeps the "\r\n" line ends that the tests compare. A report that cannot be opened
// reads as an empty text, so the searches for expected phrases fail.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The crash happens in a child process, since the fatal signal would otherwise end the test
// program itself.
ProgramRun RunHelper(const std::string& what) {
  return RunProgram({(kest::test::BinFolder() / "platform_crash_helper").string(), what});
}

TEST(CrashReportTest, AFatalSignalWritesAPrivateReportAndEndsTheProcessWithTheSignal) {
  kest::test::TempHome home;
  struct Case {
    const char* what;
    int signal;
    const char* caused;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "caused an Access Violation (signal 11)"},
      {"abort", SIGABRT, "caused an Abort (signal 6)"},
  };
  // Both cases share one home, so the second crash meets the first one's report. The differing
  // cause texts keep a stale report from passing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunHelper(c.what);
    // A death by signal shows as 128 plus its number: 139 for SIGSEGV (11), 134 for SIGABRT (6).
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    const std::filesystem::path report = home.path() / "coredump.log";
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadFile(report);
    // rfind from position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(text.rfind("platform_crash_helper build #778, ", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find(c.caused), std::string::npos);
    EXPECT_NE(text.find("Exception in Exception - CMain.\r\n"), std::string::npos);
    EXPECT_NE(text.find("Error occurred at "), std::string::npos);
    EXPECT_NE(text.find("Stack:\r\n"), std::string::npos);
    EXPECT_NE(text.find("Modules:\r\n"), std::string::npos);
    EXPECT_NE(text.find("/platform_crash_helper\r\nImage Base: 0x"), std::string::npos);
    EXPECT_NE(text.find("Module 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("File Time:  "), std::string::npos);
    EXPECT_TRUE(text.ends_with("===== [end coredump.log] =====\r\n"));
    // Only the memory fault has a target address to report; the helper causes it by writing to a
    // page mapped without access.
    if (c.signal == SIGSEGV) {
      EXPECT_NE(text.find("Write to location "), std::string::npos);
    }
  }
}

TEST(CrashReportTest, AStackOverflowInAnotherThreadIsReported) {
  kest::test::TempHome home;
  const ProgramRun run = RunHelper("overflow");
  // An overflow also arrives as SIGSEGV, so the status equals that of a plain access violation and
  // only the report's text tells them apart.
  EXPECT_EQ(run.status, 128 + SIGSEGV) << run.err;
  const std::string text = ReadFile(home.path() / "coredump.log");
  EXPECT_NE(text.find("caused a Stack Overflow (signal 11)"), std::string::npos)
      << text.substr(0, 200);
  // The name comes from the guard in the overflowing thread, not from the one that main holds at
  // the same time.
  EXPECT_NE(text.find("Exception in Exception - CFTPThread.\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("===== [end coredump.log] =====\r\n"));
}

TEST(CrashReportTest, OnlyTheFirstExceptionIsReported) {
  kest::test::TempHome home;
  const ProgramRun run = RunHelper("exception");
  ASSERT_EQ(run.status, 0) << run.err;
  // The helper prints both results: 1 for the report written, 0 for the second call, whose text
  // must not appear in the file.
  EXPECT_EQ(run.out, "1 0\n");
  const std::string text = ReadFile(home.path() / "coredump.log");
  EXPECT_NE(text.find("caused a C++ Exception"), std::string::npos);
  EXPECT_NE(text.find("Exception text: boom"), std::string::npos);
  EXPECT_EQ(text.find("again"), std::string::npos);
}

TEST(CrashReportTest, TheReportGoesToTheRuntimeFolderWhenTheDataFolderCannotTakeIt) {
  kest::test::TempHome home;
  // A folder with the report's name makes opening the file for writing fail, which forces the
  // fallback to the run folder.
  std::filesystem::create_directories(home.path() / "coredump.log");
  EXPECT_EQ(RunHelper("segv").status, 128 + SIGSEGV);
  EXPECT_NE(ReadFile(home.path() / "run" / "coredump.log").find("Access Violation"),
            std::string::npos);
}

}  // namespace
}  // namespace platform

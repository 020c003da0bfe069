/*
 * Lets several processes change one registry at the same time and checks that no change is lost
 * and that an exchange is atomic. ChildGroup forks the children, which block on a pipe until the
 * parent closes its end, so that their work overlaps. The children report through their exit
 * codes, which Wait() collects and the parent checks. A fork that failed shows only in size(), so
 * the tests compare that first.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/TempHome.h"

namespace {

using platform::Registry;

// Forks `count` children that wait until Release(), then run `body(index)` and exit with its
// result (0 to 255).
class ChildGroup {
 public:
  template <typename Body>
  ChildGroup(int count, Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      // The child closes its copy of the write end, so that the parent's close ends the read in
      // all children. It leaves through _exit and so skips the destructors of its copies of the
      // parent's objects, the temporary home among them.
      if (pid == 0) {
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) < 0) {
        }
        ::_exit(body(i));
      }
      if (pid > 0) pids_.push_back(pid);
    }
    ::close(fds[0]);
    gate_ = fds[1];
  }

  // Lets every child start at once.
  void Release() {
    if (gate_ >= 0) ::close(gate_);
    // Marks the gate as closed, so that the Release() inside Wait() does not close the descriptor
    // twice.
    gate_ = -1;
  }

  // Exit codes of the children, -1 for one that did not exit normally.
  std::vector<int> Wait() {
    Release();
    std::vector<int> codes;
    for (const pid_t pid : pids_) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // With the list empty, the Wait() in the destructor finds nothing left to wait for.
    pids_.clear();
    return codes;
  }

  size_t size() const { return pids_.size(); }
  // Also releases and collects the children when a failed ASSERT leaves the test early.
  ~ChildGroup() { Wait(); }

 private:
  std::vector<pid_t> pids_;
  int gate_ = -1;
};

TEST(RegistryProcessTest, TwoWritingProcessesNeverLoseAValue) {
  kest::test::TempHome home;
  constexpr int kValuesEach = 40;
  ChildGroup children(2, [](int child) {
    Registry reg;
    for (int n = 0; n < kValuesEach; ++n) {
      // The names differ between the children, as in "p0-3" and "p1-3", but the keys are shared. A
      // write based on an old state of the file would therefore drop a value of the other child.
      const std::string name = "p" + std::to_string(child) + "-" + std::to_string(n);
      const int err = n % 2 ? reg.WriteDword("Global", name, static_cast<uint32_t>(n))
                            : reg.WriteString("Global\\Sub", name, name);
      if (err != 0) return 1;
    }
    return 0;
  });
  ASSERT_EQ(children.size(), 2u);
  for (const int code : children.Wait()) EXPECT_EQ(code, 0);

  Registry reg;
  for (int child = 0; child < 2; ++child) {
    for (int n = 0; n < kValuesEach; ++n) {
      const std::string name = "p" + std::to_string(child) + "-" + std::to_string(n);
      if (n % 2) {
        EXPECT_EQ(reg.ReadDword("Global", name), static_cast<uint32_t>(n)) << name;
      } else {
        EXPECT_EQ(reg.ReadString("Global\\Sub", name), name) << name;
      }
    }
  }
}

TEST(RegistryProcessTest, OfEightProcessesClearingASignalExactlyOneSeesItSet) {
  kest::test::TempHome home;
  Registry reg;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(reg.WriteDword("Global", "dbr", 1), 0);
    ChildGroup children(8, [](int) {
      // The exit code is 1 for the child that saw the signal set, 0 for one that saw it cleared
      // and 2 for a failed exchange. The sum of the codes is thus the number that saw it set.
      uint32_t previous = 0;
      if (Registry().ExchangeDword("Global", "dbr", 0, previous) != 0) return 2;
      return previous == 1 ? 1 : 0;
    });
    ASSERT_EQ(children.size(), 8u);
    int sawSet = 0;
    for (const int code : children.Wait()) {
      ASSERT_TRUE(code == 0 || code == 1) << code;
      sawSet += code;
    }
    EXPECT_EQ(sawSet, 1) << "round " << round;
    EXPECT_EQ(reg.ReadDword("Global", "dbr"), 0u);
  }
}

}  // namespace

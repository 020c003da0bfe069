// Many kestftpserver user operations at once on one site: every record each reports as done is
// there afterwards, with its own id.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using Child = kest::test::ChildProcess;

struct Started {
  std::unique_ptr<Child> child;
  std::string what;
};

// Starts every command before waiting for any; each must exit 0.
void RunAllAtOnce(const std::vector<std::pair<std::vector<std::string>, std::string>>& commands) {
  std::vector<Started> running;
  for (const auto& [args, input] : commands) {
    std::vector<std::string> argv{ServerProgram().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<Child>(argv);
    child->Write(input);
    child->CloseInput();
    running.push_back({std::move(child), args[0] + " " + args[2]});
  }
  for (Started& s : running) {
    EXPECT_EQ(s.child->Wait(120s), 0) << s.what << ": " << s.child->Errors();
  }
}

struct RaceCase {
  int processes;
  bool service;  // with a running service, which each process asks to save first
};

void PrintTo(const RaceCase& c, std::ostream* out) {
  *out << c.processes << " processes" << (c.service ? " with the service" : "");
}

std::string CaseName(const ::testing::TestParamInfo<RaceCase>& info) {
  return std::to_string(info.param.processes) + (info.param.service ? "WithService" : "Alone");
}

class UserAdminRaceTest : public ::testing::TestWithParam<RaceCase> {
protected:
  void SetUp() override {
    TestDomain domain = MakeDomain(1, "example", home_.path() / "sites" / "example");
    domain.ftpOff = true;
    WriteSite({domain});
  }

  kest::test::TempHome home_;
};

// Adds of new users beside disables, enables, updates and deletes of users made before.
TEST_P(UserAdminRaceTest, ParallelOperationsKeepEveryRecordAndHandOutEachIdOnce) {
  const int count = GetParam().processes;
  std::unique_ptr<Child> service;
  if (GetParam().service) {
    (void)WriteMachineDword("Global", "run", 1);
    (void)WriteMachineDword("Global", "sttm", 0);
    service =
        std::make_unique<Child>(std::vector<std::string>{ServerProgram().string(), "-service"});
    ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 20s))
        << service->Errors();
  }
  for (const char* name : {"dis", "ena", "upd", "del"}) {
    ASSERT_EQ(RunServer({"-adduser", "example", name, "before"}).status, 0);
  }
  ASSERT_EQ(RunServer({"-disableuser", "example", "ena"}).status, 0);

  std::vector<std::pair<std::vector<std::string>, std::string>> commands;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    commands.push_back({{"-adduser", "example", "race" + n, "-"}, "pw" + n + "\n"});
    if (i == count / 2) {
      commands.push_back({{"-disableuser", "example", "dis"}, ""});
      commands.push_back({{"-enableuser", "example", "ena"}, ""});
      commands.push_back({{"-updateuser", "example", "upd", "after"}, ""});
      commands.push_back({{"-deleteuser", "example", "del"}, ""});
    }
  }
  RunAllAtOnce(commands);
  if (service) {
    // The service's own save when it stops must not undo any of it either.
    (void)WriteMachineDword("Global", "run", 0);
    ASSERT_EQ(service->Wait(30s), 0) << service->Errors();
  }

  std::set<int32_t> ids;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::optional<CSUser> user = FindUser(1, "race" + n);
    ASSERT_TRUE(user.has_value()) << "race" << n;
    EXPECT_EQ(user->password, "pw" + n);
    EXPECT_TRUE(ids.insert(user->id).second) << "id " << user->id << " twice";
  }
  EXPECT_EQ(FindUser(1, "dis")->disabled, 1);
  EXPECT_EQ(FindUser(1, "ena")->disabled, 0);
  EXPECT_EQ(FindUser(1, "upd")->password, "after");
  EXPECT_FALSE(FindUser(1, "del").has_value());
  std::unique_ptr<CRegFuncSrvr> store = OpenStore();
  EXPECT_EQ(store->RecordIds("Domains\\1\\Users").size(), static_cast<size_t>(count + 3));
  // "UserCnt" is the highest id handed out.
  EXPECT_EQ(store->ReadInt("Global", "UserCnt", 0), *ids.rbegin());
}

INSTANTIATE_TEST_SUITE_P(Processes, UserAdminRaceTest,
                         ::testing::Values(RaceCase{10, false}, RaceCase{50, false},
                                           RaceCase{10, true}),
                         CaseName);

}  // namespace
}  // namespace kest::test::app

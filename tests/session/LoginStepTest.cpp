/*
 * Logs in against a store opened for each test and checks both the returned outcome and the
 * session user that the login fills in. Test users are saved first, then each attempt goes through
 * a freshly built domain and login step. Whatever one attempt leaves for the next therefore has to
 * live in the store, the server object, the failure table or the settings, which last for the
 * whole test. The ban tests depend on that carry-over, so the order of their attempts matters.
 */
#include "session/LoginStep.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/AddressFailures.h"
#include "common/PathConfinement.h"
#include "net/CUT_WSServer.h"
#include "net/CUT_WSThread.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/DescriptorsTaken.h"

namespace {

constexpr uint32_t kDomain = 1;
constexpr const char* kPassword = "Right-Pw1";

// The listener side of a domain without listeners: domain number, per-address limit, bans.
class IdleServer : public CUT_WSServer {
public:
  IdleServer() { SetDomain(static_cast<int>(kDomain), "test.example"); }
  std::unique_ptr<CUT_WSThread> CreateConnectionObject() override { return nullptr; }
};

class LoginStepTest : public StoreTest {
protected:
  // The configuration is written before the store is opened, so it is already in place by then.
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    root_ = home_.path() / "root";
    std::filesystem::create_directories(root_);
    peer_.sin_family = AF_INET;
    peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  void AddUser(int32_t id, const std::string& name, const std::function<void(CSUser&)>& edit = {}) {
    SaveTestUser(*store_, kDomain, id, name, kPassword, edit);
  }

  // Resets the session user on every call, so checks after a login see only that attempt's result.
  // With counted false or unchecked true, the same refusal can be tried under different counting
  // rules.
  session::LoginResult Login(const std::string& name, const std::string& password,
                             bool counted = true, bool unchecked = false) {
    user_ = {};
    // Root and current folder start at the shared root, which is what a user without a folder of
    // its own is expected to keep.
    user_.root = user_.current = ComparableFolderPath(root_.string());
    session::ListenerLoginServer server(server_);
    session::LoginDomain domain{*store_, settings_, server, &failures_, {}};
    const session::LoginAttempt attempt{name, password, reinterpret_cast<const sockaddr*>(&peer_),
                                        counted, unchecked};
    return session::LoginStep(domain).Run(attempt, user_);
  }

  std::unique_ptr<CRegFuncSrvr> store_;
  std::filesystem::path root_;
  session::LoginSettings settings_;
  IdleServer server_;
  AddressFailures failures_;
  sockaddr_in peer_{};
  session::SessionUser user_;
};

TEST_F(LoginStepTest, OutcomesOverAccountStates) {
  using session::LoginOutcome;
  struct Case {
    const char* what;
    std::function<void(CSUser&)> edit;
    const char* password;
    LoginOutcome outcome;
  };
  const Case cases[] = {
      {"right password", {}, kPassword, LoginOutcome::kAccepted},
      {"wrong password", {}, "wrong", LoginOutcome::kRefused},
      {"disabled", [](CSUser& u) { u.disabled = 1; }, kPassword, LoginOutcome::kDisabled},
      {"failure count at the lock-out count",
       [](CSUser& u) {
         // The count already equals the limit, 3 of 3, so even the right password has to be turned
         // away.
         u.lockOutFailures = 3;
         u.failureCount = 3;
       },
       kPassword, LoginOutcome::kLockedOut},
      {"address not in the user's rules", [](CSUser& u) { u.addressRules.AddEntry("1,127.0.0.1"); },
       kPassword, LoginOutcome::kAddressRefused},
      {"password past its change date",
       [](CSUser& u) {
         u.passwordInterval = 30;
         u.passwordDate = 1000;
       },
       kPassword, LoginOutcome::kPasswordExpired},
      {"pending code not given",
       [](CSUser& u) {
         // The attempt carries only a name and a password, so a pending code can never be matched
         // here.
         u.otpSender = 1;
         u.SetOtpCode("424242");
       },
       kPassword, LoginOutcome::kWrongCode},
  };
  // Bans have their own test: here every case starts from a clean address.
  settings_.autoBansOff = true;
  // Each case gets its own record, user10, user11 and so on, so a state or failure saved for one
  // cannot affect the next.
  int32_t id = 10;
  for (const Case& c : cases) {
    const std::string name = "user" + std::to_string(id);
    AddUser(id++, name, c.edit);
    const session::LoginResult result = Login(name, c.password);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    if (c.outcome == LoginOutcome::kLockedOut) {
      EXPECT_EQ(result.lockOutMinutes, 10) << c.what;
    }
  }
}

TEST_F(LoginStepTest, ALockedStoreUserIsPreparedInItsHome) {
  const std::filesystem::path home = root_ / "alice";
  std::filesystem::create_directories(home);
  AddUser(7, "alice", [&](CSUser& u) {
    // The stored home ends in a slash while the expected folder is built from the path without
    // one, so the checks hold only if both come to the same comparable form.
    u.home = home.string() + "/";
    u.lockedInHome = 1;
    u.idleTimeout = 45;
    u.sessionTimeout = 9;
    u.uploadSpeed = 1000;
    u.downloadSpeed = 2000;
  });
  ASSERT_EQ(Login("alice", kPassword).outcome, session::LoginOutcome::kAccepted);
  const std::string folder = ComparableFolderPath(home.string());
  EXPECT_EQ(user_.record.id, 7);
  EXPECT_EQ(user_.root, folder);
  EXPECT_EQ(user_.current, folder);
  EXPECT_TRUE(user_.homeLocked);
  EXPECT_EQ(user_.lockedHome, folder);
  EXPECT_EQ(user_.idleTimeout, 45);
  EXPECT_EQ(user_.sessionTimeLimit, 9);
  EXPECT_EQ(user_.uploadRate, 1000);
  EXPECT_EQ(user_.downloadRate, 2000);
  EXPECT_FALSE(user_.account.has_value());
  // Loading the record again by id and domain shows that the login count reached the store, not
  // just the copy held in the session.
  CSUser stored;
  stored.id = 7;
  stored.domainId = kDomain;
  ASSERT_TRUE(store_->LoadUser(stored));
  EXPECT_EQ(stored.loginCount, 1);
}

TEST_F(LoginStepTest, HomeFolderNamedAfterTheUserBecomesTheRoot) {
  settings_.createHomeFolders = true;
  // The user is not locked in a home, so the new root can only come from the folder setting.
  AddUser(8, "bob", [](CSUser& u) { u.lockedInHome = 0; });
  // Joined to the root, this name would mean the parent folder. The login is still accepted, but
  // the root must stay where it was.
  AddUser(9, "..", {});
  ASSERT_EQ(Login("bob", kPassword).outcome, session::LoginOutcome::kAccepted);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "bob"));
  EXPECT_EQ(user_.root, ComparableFolderPath((root_ / "bob").string()));
  EXPECT_EQ(user_.current, user_.root);
  // A later login finds the folder there and is held in it all the same.
  ASSERT_EQ(Login("bob", kPassword).outcome, session::LoginOutcome::kAccepted);
  EXPECT_EQ(user_.root, ComparableFolderPath((root_ / "bob").string()));
  EXPECT_EQ(user_.current, user_.root);
  ASSERT_EQ(Login("..", kPassword).outcome, session::LoginOutcome::kAccepted);
  EXPECT_EQ(user_.root, ComparableFolderPath(root_.string()));
}

TEST_F(LoginStepTest, OnlyCountedRefusalsBanTheAddress) {
  using session::LoginOutcome;
  // With a limit of 2, the three uncounted refusals below would already ban the address if they
  // were counted. The unchecked one is the first that counts, and the next refusal reaches 2 and
  // bans.
  settings_.failuresBeforeBan = 2;
  AddUser(7, "alice");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Login("alice", "wrong", false).outcome, LoginOutcome::kRefused);
  EXPECT_EQ(Login("alice", "", true, true).outcome, LoginOutcome::kRefused);
  // A different name is used on purpose: the count belongs to the address, not to the user.
  const session::LoginResult banned = Login("nobody", "wrong");
  EXPECT_EQ(banned.outcome, LoginOutcome::kBanned);
  // The outcome becomes the ban, while the refusal that set it off is kept separately.
  EXPECT_EQ(banned.bannedFor, LoginOutcome::kRefused);
  EXPECT_FALSE(banned.rootBan);
  EXPECT_EQ(session::LoginRefusalReply(banned),
            "530 Temporary IP ban due to multiple log in failures...\r\n");
}

// While the process is short of descriptors, a refusal counts as ever unless the shortage may
// have caused it: a name the records do not know, looked for where that takes descriptors (here
// a directory that cannot be reached).
TEST_F(LoginStepTest, AtADescriptorShortageOnlyRefusalsItMayHaveCausedCountNothing) {
  using enum session::LoginOutcome;
  settings_.failuresBeforeBan = 2;
  server_.SetDirectoryServer("ldap://127.0.0.1:1");
  AddUser(7, "alice");
  struct Case {
    const char* what;
    const char* name;
    bool directory;
    bool unchecked;
    // The number shows what counted: root is banned at its first refusal despite the limit of 2,
    // while three refusals without a ban show that the directory lookups added nothing.
    int attempts;  // refused but the last
    session::LoginOutcome last;
  };
  const Case cases[] = {
      {"a known user's wrong password", "alice", false, false, 2, kBanned},
      {"a name the records in memory do not know", "nobody", false, false, 2, kBanned},
      {"root", "root", true, false, 1, kBanned},
      {"credentials not checked", "nobody", true, true, 2, kBanned},
      {"a name looked for in the directory", "nobody", true, false, 3, kRefused},
  };
  uint32_t address = INADDR_LOOPBACK;
  for (const Case& c : cases) {
    peer_.sin_addr.s_addr = htonl(++address);
    settings_.directoryLogins = c.directory;
    // Lives for one pass of the loop, so the descriptors are held during that case's logins and
    // given back before the checks after the loop.
    const kest::test::DescriptorsTaken taken(16, 256);
    for (int i = 1; i < c.attempts; ++i)
      EXPECT_EQ(Login(c.name, "wrong", true, c.unchecked).outcome, kRefused) << c.what;
    EXPECT_EQ(Login(c.name, "wrong", true, c.unchecked).outcome, c.last) << c.what;
  }
  // Once descriptors are free again, the last address's refusals count as ever.
  EXPECT_EQ(Login("nobody", "wrong").outcome, kRefused);
  // The address and the directory setting are still those of the last case. Its three earlier
  // refusals left no count, so these two are the first and second, and the second bans.
  EXPECT_EQ(Login("nobody", "wrong").outcome, kBanned);
}

}  // namespace

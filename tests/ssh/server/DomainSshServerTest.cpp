/*
 * Tests the logins of a domain's SSH server end to end, with real clients against a server on the
 * loopback address. A test saves users in a store, adjusts the login settings, starts the server
 * and then logs in. OpenSSH runs show what a user would see, the Paramiko script reports the
 * result of each step within one session, and the raw client covers message orders that the others
 * do not produce. Results are judged by client output, the server's log, the greeting given to a
 * new connection and the records in the store.
 */
#include "ssh/server/DomainSshServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "LoopbackSshServer.h"
#include "RawSshClient.h"
#include "common/AddressFailures.h"
#include "platform/UniqueFd.h"
#include "ssh/transport/SshMessages.h"
#include "store/MachineRegistry.h"
#include "tests/accounts/TestDirectory.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpPeers.h"

namespace kest::test {
namespace {

constexpr uint32_t kDomain = 1;
constexpr const char* kPassword = "Right-Pw1";
// OpenSSH prints this when the server refuses the command that Ssh asks for. That request is only
// possible after authentication, so the text proves that the login succeeded.
constexpr const char* kLoggedIn = "exec request failed on channel 0";

// Splits at line feeds and drops them. A last line without one still counts, and empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Users and login_ are set up first, then StartServer puts them to use. The store, the settings
// and the failure counts belong to the fixture and outlive each server, so a test that starts
// several must clear what it does not want carried over.
class DomainSshServerTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    root_ = home_.path() / "root";
    std::filesystem::create_directories(root_);
    login_.autoBansOff = true;
    login_.banSeconds = 60;
  }

  void StartServer(const std::function<void(ssh::CSSHDCom::Settings&)>& edit = {}) {
    const auto log = [this](int, std::string_view line) {
      // The server may log while the test thread reads, so both sides take this lock.
      const std::scoped_lock lock(logLock_);
      log_ += std::string(line) + "\n";
    };
    // The two empty fields in the middle are the directory server and its base, so names are
    // looked up in the store alone.
    ssh::DomainSshServer::Domain domain{*store_, static_cast<int>(kDomain), login_, &failures_, {},
                                        {},      root_.string() + "/",      log};
    server_ = StartLoopbackSshServer(std::move(domain), [&](ssh::DomainSshServer& server) {
      if (edit) edit(server.GetSettings());
    });
    ASSERT_NE(server_, nullptr);
  }

  uint16_t Port() const {
    // The port is read from the listener, so no fixed number is needed. The socket address holds
    // it in network byte order.
    return ntohs(reinterpret_cast<const sockaddr_in*>(server_->ListenerAddress(0))->sin_port);
  }

  // The user gets kPassword unless `edit` changes it. Saving the same id again renews the record,
  // which the one-time code test relies on.
  void AddUser(int32_t id, const std::string& name, const std::function<void(CSUser&)>& edit = {}) {
    SaveTestUser(*store_, kDomain, id, name, kPassword, edit);
  }

  // A new key pair of ssh-keygen: the private key's path.
  std::string MakeKey(const std::string& name, const std::vector<std::string>& type) {
    const std::string path = (home_.path() / name).string();
    // The empty passphrase keeps ssh-keygen from prompting. The public key lands beside the
    // private one with ".pub" added, which is where the tests take the key file from.
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-f", path};
    argv.insert(argv.end(), type.begin(), type.end());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return path;
  }

  // OpenSSH logging in and asking for a command: the output (a login ends at the refused
  // command).
  std::string Ssh(const std::string& user, const std::vector<std::string>& options,
                  const char* password = nullptr) {
    std::vector<std::string> argv;
    // OpenSSH reads passwords from a terminal, not from its arguments, so sshpass stands in for
    // the person typing. Without a password the program runs directly.
    if (password != nullptr) argv = {"sshpass", "-p", password};
    // Leaves out the personal configuration and known hosts of whoever runs the tests. A single
    // password prompt means that a wrong password costs one attempt per run.
    const std::vector<std::string> ssh = {"ssh",
                                          "-F",
                                          "/dev/null",
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "UserKnownHostsFile=/dev/null",
                                          "-o",
                                          "ConnectTimeout=30",
                                          "-o",
                                          "NumberOfPasswordPrompts=1",
                                          "-p",
                                          std::to_string(Port()),
                                          "-l",
                                          user};
    argv.insert(argv.end(), ssh.begin(), ssh.end());
    // The options have to come before the host, since anything after it is taken as the remote
    // command.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"127.0.0.1", "true"});
    const ProgramRun run = RunProgram(argv);
    // Both streams are joined because OpenSSH reports refusals and the server's disconnect text on
    // standard error.
    return run.out + run.err;
  }

  std::string SshPassword(const std::string& user, const char* password) {
    // Even so, OpenSSH opens with a "none" request to learn the methods, and that counts toward a
    // ban when bans are on.
    return Ssh(user, {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no"},
               password);
  }

  std::string SshKey(const std::string& user, const std::string& key) {
    // BatchMode makes a refused key end the run instead of prompting, and IdentitiesOnly keeps
    // keys from an agent out, so just the given key is tried.
    return Ssh(user, {"-o", "BatchMode=yes", "-o", "PreferredAuthentications=publickey", "-o",
                      "IdentitiesOnly=yes", "-i", key});
  }

  std::vector<std::string> Paramiko(const std::string& user,
                                    const std::vector<std::string>& steps) {
    // All steps run in one session. Each login attempt adds a line with its result, while an "as:"
    // step only changes the user name and adds none. The script exits with 0 even when logins are
    // refused.
    std::vector<std::string> argv = {kSystemPython,
                                     std::string(KEST_SSH_SERVER_TEST_DIR) + "/paramiko_auth.py",
                                     std::to_string(Port()), user};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return Lines(run.out + run.err);
  }

  // An RSA key pair of any size (ssh-keygen makes none below 1024 bits): the private key's path.
  std::string MakeRsaKey(const std::string& name, int bits) {
    const std::string path = (home_.path() / name).string();
    const ProgramRun run =
        RunProgram({kSystemPython, std::string(KEST_SSH_SERVER_TEST_DIR) + "/rsa_key.py",
                    std::to_string(bits), path});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return path;
  }

  // The server's log so far.
  std::string Log() {
    // Returns a copy made under the lock, so the caller can search it while the server goes on
    // logging.
    const std::scoped_lock lock(logLock_);
    return log_;
  }

  std::mutex logLock_;
  std::string log_;  // guarded by logLock_
  std::unique_ptr<CRegFuncSrvr> store_;
  std::filesystem::path root_;
  session::LoginSettings login_;
  // Counts and bans are kept here rather than in the server, so they survive a restart within a
  // test until RemoveBanList clears them.
  AddressFailures failures_;
  // Declared last so that it is destroyed first: its log callback uses logLock_ and log_, and it
  // was given the store and failures_.
  std::unique_ptr<ssh::DomainSshServer> server_;
};

TEST_F(DomainSshServerTest, OpenSshPasswordLogins) {
  AddUser(1, "demo");
  StartServer();
  const std::string output = SshPassword("demo", kPassword);
  EXPECT_NE(output.find(kLoggedIn), std::string::npos) << output;
  const std::string refused = SshPassword("demo", "wrong");
  EXPECT_EQ(refused.find(kLoggedIn), std::string::npos) << refused;
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
}

TEST_F(DomainSshServerTest, OpenSshChangesAnExpiredPasswordThenLogsInAndSignalsTheReload) {
  AddUser(1, "demo", [](CSUser& u) {
    // passwordDate is the moment the password falls due. Set a minute back, it makes the first
    // login ask for a change.
    u.firstPasswordChange = -1;
    u.passwordInterval = 30;
    u.passwordDate = static_cast<int32_t>(std::time(nullptr) - 60);
  });
  StartServer();
  // The flag must start at 0, or the 1 found at the end would prove nothing.
  ASSERT_EQ(ReadMachineDword(machine::kGlobal, machine::kReload), 0u);
  // Answers OpenSSH's prompts: the old password, then the new one twice.
  const std::filesystem::path askpass = home_.path() / "askpass";
  // The patterns are tried in order. A prompt with "old" gets the old password, one with "New" or
  // "new" matches *ew* and gets the new one, and the plain login prompt falls through to the old
  // password.
  std::ofstream(askpass) << "#!/bin/sh\ncase \"$1\" in *old*) echo '" << kPassword
                         << "';; *ew*) echo 'Changed-Pw2';; *) echo '" << kPassword << "';; esac\n";
  std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
  setenv("SSH_ASKPASS", askpass.c_str(), 1);
  // Makes OpenSSH ask the script even if a terminal is present. The child process inherits these
  // variables from the test itself, so they have to be removed again afterwards.
  setenv("SSH_ASKPASS_REQUIRE", "force", 1);
  setenv("DISPLAY", ":0", 1);
  const std::string output =
      Ssh("demo", {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no"});
  // The later logins answer through sshpass alone, never through the script.
  for (const char* name : {"SSH_ASKPASS_REQUIRE", "SSH_ASKPASS", "DISPLAY"}) unsetenv(name);
  EXPECT_NE(output.find(kLoggedIn), std::string::npos) << output;
  // The new password is not due again: the next login, even seconds later, is accepted.
  CSUser changed;
  // LoadUser finds the record by the id and domain filled in beforehand.
  changed.id = 1;
  changed.domainId = kDomain;
  ASSERT_TRUE(store_->LoadUser(changed));
  EXPECT_GT(changed.passwordDate, std::time(nullptr));
  EXPECT_EQ(changed.firstPasswordChange, 0);
  // The site's other processes are told to reload the configuration.
  EXPECT_EQ(ReadMachineDword(machine::kGlobal, machine::kReload), 1u);
  // Both directions count: the new password works and the old one has stopped working.
  EXPECT_NE(SshPassword("demo", "Changed-Pw2").find(kLoggedIn), std::string::npos);
  EXPECT_EQ(SshPassword("demo", kPassword).find(kLoggedIn), std::string::npos);
}

TEST_F(DomainSshServerTest, OpenSshKeyLoginsOfEveryKind) {
  struct Case {
    const char* name;
    std::vector<std::string> type;
    // Exports the public key in the RFC 4716 format instead of the one-line OpenSSH format.
    bool rfc4716;
  };
  const std::vector<Case> cases = {
      {"ed25519", {"-t", "ed25519"}, false},
      {"ecdsa256", {"-t", "ecdsa", "-b", "256"}, false},
      {"ecdsa384", {"-t", "ecdsa", "-b", "384"}, false},
      {"ecdsa521", {"-t", "ecdsa", "-b", "521"}, false},
      {"rsa", {"-t", "rsa", "-b", "2048"}, false},
      {"rsa4716", {"-t", "rsa", "-b", "2048"}, true},
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    const std::string key = MakeKey(c.name, c.type);
    std::string keyFile = key + ".pub";
    if (c.rfc4716) {
      const ProgramRun run = RunProgram({"ssh-keygen", "-e", "-f", key + ".pub"});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string& exported = run.out;
      keyFile = key + ".4716";
      // The exported block comes after a comment and a line in the other format, so the server has
      // to read past both to find the key.
      std::ofstream(keyFile) << "# other keys first\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJunk\n"
                             << exported;
    }
    // Each user is named after its case, as is the key file, so the login loop can derive both
    // from the name.
    AddUser(id++, c.name, [&](CSUser& u) { u.keyFile = keyFile; });
  }
  StartServer(
      [](ssh::CSSHDCom::Settings& s) { s.authMethods = ssh::CSSHDCom::AuthMethods::kPublicKey; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = SshKey(c.name, (home_.path() / c.name).string());
    EXPECT_NE(output.find(kLoggedIn), std::string::npos) << output;
  }
  // A key listed for another user logs nobody in.
  EXPECT_EQ(SshKey("rsa", (home_.path() / "ed25519").string()).find(kLoggedIn), std::string::npos);
}

// An RSA key below 1024 bits fails as a key the user does not list, with the key check's log
// line, even with a valid signature; from 1024 bits on it logs in.
TEST_F(DomainSshServerTest, RsaKeysBelow1024BitsAreRefused) {
  struct Case {
    int bits;
    const char* result;
  };
  // 768 lies below the limit, 1024 is the smallest size accepted, and 2048 is an ordinary key.
  const Case cases[] = {{768, "failure"}, {1024, "success"}, {2048, "success"}};
  int32_t id = 1;
  for (const Case& c : cases) {
    const std::string name = "rsa" + std::to_string(c.bits);
    const std::string key = MakeRsaKey(name, c.bits);
    AddUser(id++, name, [&](CSUser& u) { u.keyFile = key + ".pub"; });
  }
  StartServer(
      [](ssh::CSSHDCom::Settings& s) { s.authMethods = ssh::CSSHDCom::AuthMethods::kPublicKey; });
  for (const Case& c : cases) {
    const std::string name = "rsa" + std::to_string(c.bits);
    SCOPED_TRACE(name);
    EXPECT_EQ(Paramiko(name, {"key:" + (home_.path() / name).string()}),
              std::vector<std::string>{c.result});
    const bool refused = std::string_view(c.result) == "failure";
    // The log is shared by the cases, but the user name in the line tells them apart. The
    // comparison also requires that the accepted sizes leave no such line.
    EXPECT_EQ(Log().find("key check failure (" + name + ")") != std::string::npos, refused)
        << Log();
  }
}

TEST_F(DomainSshServerTest, MethodListsAndPartialSuccess) {
  const std::string key = MakeKey("id", {"-t", "ed25519"});
  AddUser(1, "demo", [&](CSUser& u) { u.keyFile = key + ".pub"; });
  AddUser(2, "other");
  using Methods = ssh::CSSHDCom::AuthMethods;
  struct Case {
    Methods methods;
    // The key alone then gives only a partial success, and the login is complete once the password
    // follows.
    bool passwordAfterKey;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
  };
  // Both users have this password. In the last case it would therefore be right for "other", and
  // the failure comes from changing the name after the key.
  const std::string password = std::string("password:") + kPassword;
  const std::vector<Case> cases = {
      {Methods::kPasswordAndKey,
       false,
       {"none", password},
       {"failure password,publickey", "success"}},
      {Methods::kPassword,
       false,
       {"none", "key:" + key, password},
       {"failure password", "failure password", "success"}},
      {Methods::kPublicKey,
       false,
       {"none", password, "key:" + key},
       {"failure publickey", "failure publickey", "success"}},
      {Methods::kPublicKey, true, {"key:" + key, password}, {"partial password", "success"}},
      // The password after the key is the key's user's.
      {Methods::kPublicKey,
       true,
       {"key:" + key, "as:other", password},
       {"partial password", "failure"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.methods));
    StartServer([&](ssh::CSSHDCom::Settings& s) {
      s.authMethods = c.methods;
      s.passwordAfterKey = c.passwordAfterKey;
    });
    EXPECT_EQ(Paramiko("demo", c.steps), c.expected);
    // Ends the server of this case before the next one starts with other methods.
    server_.reset();
  }
}

TEST_F(DomainSshServerTest, RefusedLoginsLeadToABanThenAccessDenied) {
  const std::string key = MakeKey("id", {"-t", "ed25519"});
  AddUser(1, "demo");
  AddUser(3, "locked", [&](CSUser& u) {
    u.lockOutOn = 1;
    u.lockedUntil = static_cast<int32_t>(std::time(nullptr) + 3600);
    u.keyFile = key + ".pub";
  });
  AddUser(4, "expired", [&](CSUser& u) {
    u.disableOn = static_cast<int32_t>(std::time(nullptr) - 60);
    u.keyFile = key + ".pub";
  });
  login_.autoBansOff = false;
  // Two counted failures ban the address, so each case below is made to reach the ban and no case
  // needs more than two attempts.
  login_.failuresBeforeBan = 2;
  // The listed key of a locked-out account ends the session: its second session leads to the
  // ban. An account past its end date is disabled by its first login, which the key's ends; a
  // disabled account has no usable record (its key is not listed), and its password bans next.
  struct Case {
    const char* user;
    std::vector<std::vector<std::string>> sessions;  // the steps of each
  };
  // "root" is not among the users saved here, and its single attempt is expected to be enough for
  // a ban. The others take two failures, either within one session or spread over two.
  const std::vector<Case> cases = {
      {"demo", {{"password:wrong", "password:wrong"}}},
      {"root", {{"password:anything"}}},
      {"locked", {{"key:" + key}, {"key:" + key}}},
      {"expired", {{"key:" + key}, {std::string("password:") + kPassword}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    StartServer([](ssh::CSSHDCom::Settings& s) {
      s.authMethods = ssh::CSSHDCom::AuthMethods::kPasswordAndKey;
    });
    for (const std::vector<std::string>& steps : c.sessions) {
      const std::vector<std::string> got = Paramiko(c.user, steps);
      // Only the number of answers is compared, as their wording differs by account. The proof of
      // the ban is the greeting below.
      EXPECT_EQ(got.size(), steps.size());
    }
    // A banned address gets this text in place of the server's identification line.
    EXPECT_EQ(ReadPlainConnection(Port()), "Access denied...\r\n");
    server_.reset();
    // The ban would outlive the server and turn away the next case before its first attempt.
    failures_.RemoveBanList("127.0.0.1");
  }
}

// A disabled account's password login is logged once per attempt, and at the attempt that bans
// (OpenSSH's "none" request counts first) the ban too. Its key, listed or not, fails as a key the
// user does not list: the key step logs that it found no usable account, then the key check's
// failure, and nothing counts toward a ban but OpenSSH's "none" requests.
TEST_F(DomainSshServerTest, DisabledUsersLoginsAreLoggedAsTheirStepSays) {
  const std::string key = MakeKey("id", {"-t", "ed25519"});
  AddUser(1, "off", [&](CSUser& u) {
    u.disabled = 1;
    u.keyFile = key + ".pub";
  });
  // The four texts are compared as whole lines, so the address and the user in brackets are part
  // of what is checked.
  const std::string disabled = "[127.0.0.1] [off] user 'off' is disabled...";
  const std::string banned = "[127.0.0.1] [off] ip is temporarily banned...";
  const std::string notFound = "[127.0.0.1] could not find user off";
  const std::string keyFailure = "[127.0.0.1] [off] key check failure (off)";
  struct Case {
    const char* name;
    bool byKey;
    // Whether bans are possible, as opposed to `banned`, whether one is expected. The last case
    // has the first without the second.
    bool bansOn;
    int attempts;
    std::vector<std::string> logged;  // the lines of the refusals and the ban
    const char* answer;               // what OpenSSH says
    bool banned;
  };
  const std::vector<Case> cases = {
      {"password", false, false, 2, {disabled, disabled}, "Permission denied", false},
      {"password that bans", false, true, 1, {disabled, banned}, "Access denied...", true},
      {"key",
       true,
       false,
       2,
       {notFound, keyFailure, notFound, keyFailure},
       "Permission denied (publickey)",
       false},
      {"key with bans on",
       true,
       true,
       2,
       {notFound, keyFailure, notFound, keyFailure},
       "Permission denied (publickey)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    login_.autoBansOff = !c.bansOn;
    StartServer([](ssh::CSSHDCom::Settings& s) {
      s.authMethods = ssh::CSSHDCom::AuthMethods::kPasswordAndKey;
    });
    for (int i = 0; i < c.attempts; ++i) {
      const std::string output = c.byKey ? SshKey("off", key) : SshPassword("off", kPassword);
      EXPECT_EQ(output.find(kLoggedIn), std::string::npos) << output;
      EXPECT_NE(output.find(c.answer), std::string::npos) << output;
    }
    std::vector<std::string> logged;
    for (const std::string& line : Lines(Log())) {
      // The selection keeps the order of the log. "Account disabled" is in none of the expected
      // lists, so a line with it would fail the comparison.
      if (line == disabled || line == banned || line == notFound || line == keyFailure ||
          line.find("Account disabled") != std::string::npos) {
        logged.push_back(line);
      }
    }
    EXPECT_EQ(logged, c.logged);
    const std::string greeting = ReadPlainConnection(Port());
    if (c.banned) {
      EXPECT_EQ(greeting, "Access denied...\r\n");
    } else {
      EXPECT_TRUE(greeting.starts_with("SSH-2.0-")) << greeting;
    }
    server_.reset();
    failures_.RemoveBanList("127.0.0.1");
    const std::scoped_lock lock(logLock_);
    // Without this the next case would also collect the lines of the earlier ones.
    log_.clear();
  }
}

// A disabled account's key goes the way of any key the user does not list: no password is
// offered (the account has none a login may use), each key is one failure of the session, the
// fifth ends it, and none counts toward a ban of the address. A user of the domain whose key file
// lacks the key is offered its password instead.
TEST_F(DomainSshServerTest, ADisabledUsersKeyFailsAsAKeyNotListed) {
  const std::string key = MakeKey("id", {"-t", "ed25519"});
  const std::string other = MakeKey("other", {"-t", "ed25519"});
  AddUser(1, "off", [&](CSUser& u) {
    u.disabled = 1;
    u.keyFile = key + ".pub";
  });
  // This user's file lists the other key, so the key offered below is unknown for an account that
  // is otherwise usable.
  AddUser(2, "on", [&](CSUser& u) { u.keyFile = other + ".pub"; });
  login_.autoBansOff = false;
  // Set low on purpose: the ten key failures of the two sessions would pass it five times over if
  // they counted.
  login_.failuresBeforeBan = 2;
  StartServer([](ssh::CSSHDCom::Settings& s) {
    s.authMethods = ssh::CSSHDCom::AuthMethods::kPasswordAndKey;
  });
  // Paramiko sees the end after the fifth as a failure; the sixth finds the session gone.
  const std::vector<std::string> keys(6, "key:" + key);
  std::vector<std::string> ended(5, "failure");
  ended.push_back("error SSHException");
  for (int session = 0; session < 2; ++session) EXPECT_EQ(Paramiko("off", keys), ended);
  // The method after "failure" is the difference between the two users: "on" is offered its
  // password, while "off" is offered nothing.
  EXPECT_EQ(Paramiko("on", {"key:" + key}), std::vector<std::string>{"failure password"});
  size_t endings = 0;
  for (const std::string& line : Lines(Log()))
    endings += line == "[127.0.0.1] [off] key check failed (max fails)" ? 1 : 0;
  // One ending for each of the two sessions, so the failures are counted per session and do not
  // run on into the next.
  EXPECT_EQ(endings, 2u) << Log();
  // An identification line as greeting shows that the address has not been banned.
  const std::string greeting = ReadPlainConnection(Port());
  EXPECT_TRUE(greeting.starts_with("SSH-2.0-")) << greeting;
}

TEST_F(DomainSshServerTest, OpenSshSeesTheConnectionLimitRefusal) {
  AddUser(1, "demo");
  StartServer([](ssh::CSSHDCom::Settings& s) {
    // The raw client below takes the only place. It has completed the handshake but not logged in,
    // and it stays connected until the test ends.
    s.maxSessions = 1;
    s.customKex = "curve25519-sha256@libssh.org";
  });
  RawSshClient first;
  ASSERT_TRUE(first.Connect(Port()));
  ASSERT_TRUE(first.Handshake());
  const std::string output = SshPassword("demo", kPassword);
  EXPECT_EQ(output.find(kLoggedIn), std::string::npos) << output;
  // OpenSSH itself shows the reason, so the refusal reaches it in a form it understands and not
  // merely as a closed connection.
  EXPECT_NE(output.find("Too many users..."), std::string::npos) << output;
}

TEST_F(DomainSshServerTest, ThirdWrongPasswordEndsTheSession) {
  AddUser(1, "demo");
  StartServer();
  // Two wrong passwords are forgiven, and the third try may still succeed.
  EXPECT_EQ(Paramiko("demo", {"password:a", "password:b", std::string("password:") + kPassword}),
            (std::vector<std::string>{"failure", "failure", "success"}));
  // After the third wrong one the session is gone, so even the right password gets an error in
  // place of an answer.
  EXPECT_EQ(Paramiko("demo", {"password:a", "password:b", "password:c",
                              std::string("password:") + kPassword}),
            (std::vector<std::string>{"failure", "failure", "failure", "error SSHException"}));
}

TEST_F(DomainSshServerTest, OverLongNamesAndPasswordsAreRefusedNotCut) {
  const std::string longName(99, 'n');
  AddUser(1, longName);
  AddUser(2, "demo", [](CSUser& u) { u.password = std::string(100, 'p'); });
  StartServer();
  struct Case {
    std::string user;
    std::string password;
    const char* answer;
  };
  // Each over-long value begins with a valid one. Cut to 99 characters, the longer name would be
  // the existing user, and 101 letters cut to 100 would be the right password, so a success there
  // would reveal the cut.
  const std::vector<Case> cases = {
      {longName, kPassword, "success"},
      {longName + "n", kPassword, "failure"},
      {"demo", std::string(100, 'p'), "success"},
      {"demo", std::string(101, 'p'), "failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.size());
    EXPECT_EQ(Paramiko(c.user, {"password:" + c.password}), std::vector<std::string>{c.answer});
  }
}

TEST_F(DomainSshServerTest, PendingOneTimeCodeIsThePassword) {
  AddUser(1, "demo", [](CSUser& u) {
    // A sender, a recent time and a code together make a pending code, which the login expects in
    // place of the account's password.
    u.otpSender = 1;
    u.otpTime = static_cast<int32_t>(std::time(nullptr));
    u.SetOtpCode("482913");
  });
  StartServer();
  EXPECT_EQ(Paramiko("demo", {"password:111111", "password:482913"}),
            (std::vector<std::string>{"failure", "success"}));
  // A third wrong code ends the session.
  AddUser(1, "demo", [](CSUser& u) {
    u.otpSender = 1;
    u.otpTime = static_cast<int32_t>(std::time(nullptr));
    u.SetOtpCode("482913");
  });
  // The right code comes fourth, too late for a session that three wrong ones have ended.
  EXPECT_EQ(Paramiko("demo", {"password:1", "password:2", "password:3", "password:482913"}),
            (std::vector<std::string>{"failure", "failure", "failure", "error SSHException"}));
}

TEST_F(DomainSshServerTest, OpenSshLoginMailsAOneTimeCodeThatThenLogsIn) {
  mail::ScriptPeer mailServer("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(mailServer.Started());
  // The sender is saved under number 7, the same number the user's otpSender refers to.
  ASSERT_TRUE(store_->SaveNotification(PlainMailSender(7, mailServer.Host())));
  AddUser(1, "demo", [](CSUser& u) {
    u.otpSender = 7;
    u.SetOtpAddress("demo@example.com");
  });
  StartServer();
  // The right password does not log in here. It causes the code to be mailed, and the user is told
  // so, which is why this login has to come first.
  const std::string mailed = SshPassword("demo", kPassword);
  EXPECT_EQ(mailed.find(kLoggedIn), std::string::npos) << mailed;
  EXPECT_NE(mailed.find("One Time Password (OTP) sent"), std::string::npos) << mailed;
  const std::string code = mail::MailedOneTimeCode(mailServer);
  ASSERT_EQ(code.size(), 6u);
  // The mailed code is then entered at the same password prompt, in a new session.
  const std::string output = SshPassword("demo", code.c_str());
  EXPECT_NE(output.find(kLoggedIn), std::string::npos) << output;
}

TEST_F(DomainSshServerTest, UserAuthRequestAfterSuccessIsIgnored) {
  AddUser(1, "demo");
  AddUser(2, "other");
  StartServer([](ssh::CSSHDCom::Settings& s) { s.customKex = "curve25519-sha256@libssh.org"; });
  RawSshClient client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.Handshake());
  // Builds a message from strings, an optional byte and an optional last string. The default of -1
  // leaves the byte out, because 0 is a real value for a boolean field.
  const auto message = [](uint8_t number, std::initializer_list<std::string_view> strings,
                          int flag = -1, const char* last = nullptr) {
    ssh::CSSHBuffer b;
    b.PutByte(number);
    for (const std::string_view s : strings) b.PutCString(s);
    if (flag >= 0) b.PutByte(static_cast<uint8_t>(flag));
    if (last != nullptr) b.PutCString(last);
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
  };
  const auto next = [&client](Bytes& payload) {
    for (;;) {
      const int number = client.Receive(payload);
      if (number != ssh::SSH_MSG_IGNORE && number != ssh::SSH_MSG_EXT_INFO) return number;
    }
  };
  Bytes payload;
  ASSERT_TRUE(client.Send(message(ssh::SSH_MSG_SERVICE_REQUEST, {"ssh-userauth"})));
  ASSERT_EQ(next(payload), ssh::SSH_MSG_SERVICE_ACCEPT);
  // The 0 is the field that says this is a login and not a change of password; the password
  // follows it.
  ASSERT_TRUE(client.Send(message(ssh::SSH_MSG_USERAUTH_REQUEST,
                                  {"demo", "ssh-connection", "password"}, 0, kPassword)));
  ASSERT_EQ(next(payload), ssh::SSH_MSG_USERAUTH_SUCCESS);
  // Another user and a wrong password: if the server did process this request, a failure message
  // or a changed login name would give it away.
  ASSERT_TRUE(client.Send(
      message(ssh::SSH_MSG_USERAUTH_REQUEST, {"other", "ssh-connection", "password"}, 0, "bad")));
  // The 1 asks for a reply, so there is something to wait for and the silence about the request
  // before it can be noticed.
  ASSERT_TRUE(client.Send(message(ssh::SSH_MSG_GLOBAL_REQUEST, {"keepalive@openssh.com"}, 1)));
  // No answer to the second request: the next message answers the global request.
  EXPECT_EQ(next(payload), ssh::SSH_MSG_REQUEST_FAILURE);
  ASSERT_EQ(server_->Users().GetCount(), 1u);
  // The session still belongs to the first user.
  EXPECT_EQ(server_->Users().GetItem(0)->LoginName(), "demo");
}

TEST_F(DomainSshServerTest, DirectoryUsersLogInByKeyWithTheTemplatesRecord) {
  // Adds one person to the directory's basic entries. Carol has no record of her own in the store.
  TestDirectory directory(home_.path() / "ldap", std::string(TestDirectory::kBaseEntries) +
                                                     R"(dn: uid=carol,ou=people,dc=kest,dc=test
objectClass: inetOrgPerson
cn: Carol
sn: C
uid: carol
userPassword: CarolPw1
)");
  ASSERT_TRUE(directory.Running());
  const std::string key = MakeKey("id", {"-t", "ed25519"});
  const std::filesystem::path shared = root_ / "shared";
  std::filesystem::create_directories(shared);
  // The template: the key file and the rules of every directory login.
  AddUser(5, "ldapusers", [&](CSUser& u) {
    u.keyFile = key + ".pub";
    // This is what makes the password available to directory users although the server is set to
    // public keys only.
    u.noKeyNeeded = 1;
    u.home = shared.string() + "/";
    ASSERT_TRUE(u.SetPermission(shared.string() + "/", "RWAD-LCRI"));
  });
  login_.directoryLogins = true;
  // Must be the id under which the template was saved above.
  login_.templateUser = 5;
  // Built by hand because StartServer leaves the directory fields empty. No log callback is given,
  // so Log() stays empty in this test.
  ssh::DomainSshServer::Domain domain{*store_,
                                      static_cast<int>(kDomain),
                                      login_,
                                      &failures_,
                                      directory.HostPort(),
                                      TestDirectory::kBase,
                                      root_.string() + "/",
                                      {}};
  server_ = StartLoopbackSshServer(std::move(domain), [](ssh::DomainSshServer& server) {
    server.GetSettings().authMethods = ssh::CSSHDCom::AuthMethods::kPublicKey;
  });
  ASSERT_NE(server_, nullptr);
  // The look-up finds the directory user, whose template lets it use a password.
  EXPECT_EQ(Paramiko("carol", {"none"}), std::vector<std::string>{"failure password,publickey"});
  EXPECT_EQ(Paramiko("nobody", {"none"}), std::vector<std::string>{"failure publickey"});
  // A key login works where the template's rules allow, and nowhere else.
  const std::filesystem::path batch = home_.path() / "batch";
  // The leading "-" lets sftp continue after a command fails. The second upload is meant to be
  // refused, and without the "-" the exit status checked below would not be 0.
  std::ofstream(batch) << "put " << key << ".pub shared/up.txt\n-put " << key << ".pub up.txt\n";
  const ProgramRun run = RunProgram({"sftp", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                                     "-o", "IdentitiesOnly=yes", "-i", key, "-b", batch.string(),
                                     "-P", std::to_string(Port()), "carol@127.0.0.1"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The first upload arrives in the template's shared directory; the second, aimed outside it,
  // must leave nothing in the root.
  EXPECT_TRUE(std::filesystem::exists(shared / "up.txt")) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(root_ / "up.txt"));
  // A name the directory does not hold logs nobody in, with the same key.
  EXPECT_EQ(SshKey("nobody", key).find(kLoggedIn), std::string::npos);
}

}  // namespace
}  // namespace kest::test

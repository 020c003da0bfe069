#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FtpTestSupport.h"
#include "common/LogSink.h"
#include "session/FileArea.h"
#include "ssh/server/DomainSshServer.h"

namespace kest::test::ftp {

// One domain serving FTP, the web interface and SSH (SFTP, SCP, commands) on 127.0.0.1 for the
// user "alice", whose home is a folder below the site's root.
class PolicySite {
public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Secret1";

  PolicySite();
  ~PolicySite();

  // Stores the user with its folder rules ("folder/,letters"), `change` applied, and starts
  // the domain's servers.
  void Start(const std::vector<std::string>& rules, const std::function<void(CSUser&)>& change);
  [[nodiscard]] int PortOf(const std::string& protocol) const;
  // The lines quota_client.py prints for the user in `mode` with `arguments`.
  [[nodiscard]] std::vector<std::string> RunStoreClient(const std::string& mode,
                                                        const std::vector<std::string>& arguments);
  [[nodiscard]] const std::filesystem::path& Home() const { return home_; }
  // True when a log line of the domain's FTP, web or SSH servers holds `text` within the time.
  [[nodiscard]] bool WaitForLog(std::string_view text,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The log lines of those servers so far that hold `text`.
  [[nodiscard]] size_t LogCount(std::string_view text);
  [[nodiscard]] FtpSite& Site() { return site_; }

private:
  FtpSite site_;
  std::filesystem::path home_;
  LogSink sshLog_;
  std::vector<std::string> sshLines_;  // taken from sshLog_
  std::unique_ptr<ssh::DomainSshServer> ssh_;
};

// A step of rights_client.py, whether it must succeed and, when given, what the client's line
// must hold (a refusal's status).
struct Step {
  Step(std::string operation, bool succeeds, std::string answer = {})
      : operation(std::move(operation)), succeeds(succeeds), answer(std::move(answer)) {}
  std::string operation;
  bool succeeds;
  std::string answer;
};

// One session of rights_client.py and what lies below the home after it.
struct ClientRun {
  std::string protocol;
  std::vector<Step> steps;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// A session of rights_client.py for a user of `site` that runs its steps while the test goes on:
// an "await" step prints "waiting" and waits for Go().
class ClientSession {
public:
  ClientSession(const PolicySite& site, const std::string& protocol,
                const std::vector<std::string>& steps, const std::string& user = PolicySite::kUser,
                const std::string& password = PolicySite::kPassword);

  // The next line the client prints: a step's end ("ok", "no ..."), or "waiting"; "" when none
  // comes within `wait`.
  std::string Line(std::chrono::milliseconds wait = std::chrono::seconds(60));
  // Lets the steps after an "await" run.
  void Go() { client_.Write("go\n"); }
  // The client's exit status.
  int Exit() { return client_.Wait(std::chrono::seconds(60)); }

private:
  ChildProcess client_;
};

// Runs `run` against `site`, whose user's home is `home`, and checks each step's end and what
// lies below the home afterwards.
void ExpectRun(const PolicySite& site, const std::filesystem::path& home, const ClientRun& run);

// Runs `act` at each step of the first action on an entry judged at a path ending with `suffix`
// (after `skip` such actions have passed by), once a step, on that action's thread alone: the
// steps of other sessions' actions pass by. The hook holds what it needs, so a server thread that
// took it just before the object ended still finds it.
class ChangeSeam {
public:
  using ChangeStep = session::FileArea::ChangeStep;

  ChangeSeam(std::string suffix, std::function<void(ChangeStep)> act, int skip = 0);
  ~ChangeSeam();
  ChangeSeam(const ChangeSeam&) = delete;
  ChangeSeam& operator=(const ChangeSeam&) = delete;

  // The steps acted on.
  [[nodiscard]] std::vector<ChangeStep> Steps();

private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a file system refuses of renameat2's flags.
struct RenameFlagsRefused {
  const char* name;
  unsigned flags;
};

inline void PrintTo(const RenameFlagsRefused& refused, std::ostream* out) {
  *out << refused.name;
}

// Ext4 and the like refuse none; NFS, ZFS before 2.2, 9p and FUSE mounts every flag; CIFS, exFAT
// and NTFS3 the exchange alone.
inline constexpr RenameFlagsRefused kFileSystems[] = {
    {"AllFlags", 0},
    {"NoFlags", RENAME_NOREPLACE | RENAME_EXCHANGE},
    {"NoExchange", RENAME_EXCHANGE},
};

// A test run once for each of kFileSystems: from SetUp on, its process refuses the flags as such a
// file system does (a seccomp filter, RefuseCalls).
class OnEachFileSystem : public ::testing::TestWithParam<RenameFlagsRefused> {
protected:
  void SetUp() override;
};

// The parameter's name, for INSTANTIATE_TEST_SUITE_P.
[[nodiscard]] std::string FileSystemName(const ::testing::TestParamInfo<RenameFlagsRefused>& info);

// Makes `folder`, below the site's data folder, one every account may write in, and the folders
// above it up to the data folder ones every account may pass through (where another account makes
// entries, or the backing folder of an sshfs mount served by an ordinary account); returns it.
std::filesystem::path SharedFolder(PolicySite& site, const std::filesystem::path& folder);

// The bytes quota_client.py stores for a size and a seed.
[[nodiscard]] std::string Pattern(size_t size, int seed);
// The bytes of a file.
[[nodiscard]] std::string Contents(const std::filesystem::path& path);
// The names in a folder; none when it is missing.
[[nodiscard]] std::set<std::string> Names(const std::filesystem::path& folder);

}  // namespace kest::test::ftp

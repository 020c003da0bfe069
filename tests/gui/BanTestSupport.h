#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "app/service/BridgeFormat.h"
#include "app/service/CserverApp.h"
#include "gui/model/CDlgBanList.h"
#include "platform/SharedMemory.h"
#include "store/MachineRegistry.h"
#include "tests/gui/ScriptedPrompter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

// One login by python3 ftplib from `source` (the system's choice when empty): the server's reply
// line ("230 ...", "530 ..."), or "closed" when it ended the connection first.
std::string FtpLibLogin(const std::string& host, int port, const std::string& user,
                        const std::string& password, const std::string& source = "");

// Gives domain `id` of `store` a free FTP port on `address`, automatic bans on when `autoBans`,
// saves it and starts it in `app` (which reads the saved files); the domain goes to `domain`.
void StartFtpDomain(CRegFuncSrvr& store, uint32_t id, const std::string& address, bool autoBans,
                    CserverApp& app, CSDomain& domain);

// A clock for the waits that moves only when told.
class StepClock {
public:
  [[nodiscard]] CDlgBanList::Clock Clock() {
    return [this] { return now_; };
  }
  void Advance(std::chrono::milliseconds by = std::chrono::seconds(1)) { now_ += by; }

private:
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// Stands in for the service's command region: this process makes it, reads the command left in
// it and empties it as the service would.
class CommandRegion {
public:
  CommandRegion();
  [[nodiscard]] bool Made() const { return region_.IsMapped(); }
  // The command left, "" when none.
  [[nodiscard]] std::string Command() const;
  // Takes the command: the region is emptied.
  std::string Take();

private:
  platform::SharedMemory region_;
};

// Polls the model with the real clock until its wait ends (at most `timeout`).
bool PollUntilDone(CDlgBanList& list, std::chrono::milliseconds timeout);

// A service under kestsvc on a site of its own.
class BanServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    kest::test::app::ShortenServiceWaits();
    domain_ = kest::test::app::MakeDomain(1, "example", home_.path() / "files");
    domain_.ftpPort = kest::test::ReservedPort();
    domain_.address = "127.0.0.1,::1";
  }

  void TearDown() override {
    if (!host_) return;
    host_->Kill(SIGTERM);
    EXPECT_EQ(host_->Wait(std::chrono::seconds(45)), 0) << host_->Errors();
  }

  void Start() {
    kest::test::app::WriteSite({domain_});
    ASSERT_EQ(kest::test::app::RunServer({"-adduser", "example", "bob", "-"}, "bob-pw\n").status,
              0);
    host_ = std::make_unique<kest::test::ChildProcess>(
        std::vector<std::string>{(kest::test::BinFolder() / "kestsvc").string()});
    ASSERT_TRUE(kest::test::app::WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; },
                                           std::chrono::seconds(60)))
        << host_->Errors();
    ASSERT_TRUE(app_.Store().OpenConfig());
  }

  kest::test::TempHome home_;
  kest::test::app::TestDomain domain_;
  std::unique_ptr<kest::test::ChildProcess> host_;
  CserverApp app_{CommandLine{}};
  ScriptedPrompter prompter_;
};

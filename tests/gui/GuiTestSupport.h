#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "StoreTestSupport.h"
#include "records/CSDomain.h"
#include "tests/gui/ScriptedPrompter.h"

// A store on a fresh KEST_HOME holding domain kDomain ("main"), whose base folder is the
// temporary folder "ftp/" below the home.
class GuiStoreTest : public StoreTest {
protected:
  static constexpr uint32_t kDomain = 5;

  void SetUp() override {
    baseFolder_ = (home_.path() / "ftp").string() + "/";
    std::filesystem::create_directories(baseFolder_);
    store_ = OpenStore();
    CSDomain domain;
    domain.id = kDomain;
    domain.name = "main";
    domain.baseFolder = baseFolder_;
    ASSERT_TRUE(store_->SaveDomain(domain));
    ASSERT_TRUE(store_->SaveConfig());
  }

  // Loads domain kDomain, applies `change` and saves it to config.dat; the saved domain goes to
  // `saved` when given.
  void ChangeDomain(const std::function<void(CSDomain&)>& change, CSDomain* saved = nullptr) {
    CSDomain domain;
    domain.id = kDomain;
    ASSERT_TRUE(store_->LoadDomain(domain));
    change(domain);
    ASSERT_TRUE(store_->SaveDomain(domain));
    ASSERT_TRUE(store_->SaveConfig());
    if (saved != nullptr) *saved = domain;
  }

  // Sets the domain's "DNC".
  void IgnoreNameCase() {
    ChangeDomain([](CSDomain& domain) { domain.userNameCaseIgnored = 1; });
  }

  void AddUser(int32_t id, const std::string& name) {
    SaveTestUser(*store_, kDomain, id, name, "secret", nullptr);
    ASSERT_TRUE(store_->SaveConfig());
  }

  // The user as another process reads config.dat now.
  CSUser StoredUser(int32_t id) const {
    auto reader = OpenStore();
    CSUser user;
    user.id = id;
    user.domainId = kDomain;
    EXPECT_TRUE(reader->LoadUser(user)) << "user " << id;
    return user;
  }

  std::string baseFolder_;
  std::unique_ptr<CRegFuncSrvr> store_;
  ScriptedPrompter prompter_;
};

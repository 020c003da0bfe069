#pragma once

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/AtomicFile.h"
#include "records/CSNotification.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/support/TempHome.h"

// A fresh KEST_HOME per test and stores opened on its config.dat.
class StoreTest : public ::testing::Test {
protected:
  std::filesystem::path ConfigPath() const { return home_.path() / "config.dat"; }
  std::filesystem::path StatsPath() const { return home_.path() / "config.stat.dat"; }

  static std::unique_ptr<CRegFuncSrvr> OpenStore(StoreOptions options = {}) {
    auto store = std::make_unique<CRegFuncSrvr>(std::move(options));
    EXPECT_TRUE(store->OpenConfig());
    return store;
  }

  static std::string FileText(const std::filesystem::path& path) {
    std::string bytes;
    (void)platform::ReadWholeFile(path, bytes);
    return bytes;
  }

  // Saves user `id` of `domain` named `name` with `password`; `edit` sets the rest.
  static void SaveTestUser(CRegFuncSrvr& store, uint32_t domain, int32_t id,
                           const std::string& name, const std::string& password,
                           const std::function<void(CSUser&)>& edit) {
    CSUser user;
    user.id = id;
    user.domainId = static_cast<int32_t>(domain);
    user.name = name;
    user.password = password;
    if (edit) edit(user);
    ASSERT_TRUE(store.SaveUser(user));
  }

  void WriteConfig(std::string_view text) const {
    ASSERT_EQ(platform::WriteFileAtomically(ConfigPath(), text), 0);
  }

  kest::test::TempHome home_;
};

// Mail sender `id` to the test mail server `server` ("host:port"), without login or TLS.
inline CSNotification PlainMailSender(int32_t id, const std::string& server) {
  CSNotification sender;
  sender.id = id;
  sender.from = "kest@example.com";
  sender.to = "admin@example.com";
  sender.server = server;
  sender.loginKind = 3;
  sender.noTls = 1;
  return sender;
}

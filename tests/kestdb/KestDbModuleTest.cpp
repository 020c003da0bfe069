/*
 * Loads the database plug-in from good and bad folders. A refused Load must return false, explain
 * itself in `error` and leave the module unloaded.
 */
#include "store/KestDbModule.h"

#include <gtest/gtest.h>

#include "platform/SiteFolders.h"
#include "tests/support/TempHome.h"

namespace {

TEST(KestDbModuleTest, LoadsThePlugInFromTheProgramFolder) {
  kest::test::TempHome home;
  KestDbModule module;
  std::string error;
  ASSERT_TRUE(module.Load(platform::GetSiteFolders().program, error)) << error;
  EXPECT_TRUE(module.Loaded());
  // Declared after the module and so destroyed before it, while the plug-in its code comes from is
  // still there.
  KestDbPtr db = module.CreateObject();
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->IsOpen());
}

TEST(KestDbModuleTest, RefusesAPlugInOfAnotherInterfaceVersion) {
  KestDbModule module;
  std::string error;
  EXPECT_FALSE(module.Load(KEST_WRONG_PLUGIN_DIR, error));
  EXPECT_NE(error.find("interface version"), std::string::npos) << error;
  EXPECT_FALSE(module.Loaded());
  EXPECT_FALSE(module.CreateObject());
}

TEST(KestDbModuleTest, RefusesAMissingFileAndARelativeFolder) {
  kest::test::TempHome home;
  KestDbModule module;
  std::string error;
  EXPECT_FALSE(module.Load(home.path(), error));
  EXPECT_NE(error.find("kestdb.so"), std::string::npos) << error;
  // Cleared so that the check after the next Load cannot pass on the message of this one.
  error.clear();
  EXPECT_FALSE(module.Load("bin", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(module.Loaded());
}

}  // namespace

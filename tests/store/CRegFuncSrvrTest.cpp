/*
 * Exercises the store as a whole: finding or creating its files, converting values, listing and
 * deleting records, and reloading or flushing them. Most tests write a configuration, open a store
 * on it and check the result through the store, a second store or the raw file text. A store keeps
 * configuration and statistics in memory as two separate contents, so changes reach other stores
 * only by a save on one side and a reload, merge or new opening on the other. Clock and sleep are
 * replaced through the options, which lets the timed tests run without waiting.
 */
#include "store/CRegFuncSrvr.h"

#include <sys/stat.h>
#include <climits>
#include <functional>

#include "store/MachineRegistry.h"
#include "tests/store/StoreTestSupport.h"

// The first opening creates both files and records the configuration's path in the machine value
// Cfg, where a later opening looks for it.
TEST_F(StoreTest, FirstOpenCreatesConfigInTheDataFolderAndRemembersIt) {
  auto store = OpenStore();
  EXPECT_EQ(store->ConfigFilePath(), ConfigPath().string());
  EXPECT_EQ(store->StatsFilePath(), StatsPath().string());
  EXPECT_TRUE(std::filesystem::exists(ConfigPath()));
  EXPECT_TRUE(std::filesystem::exists(StatsPath()));
  EXPECT_EQ(ReadMachineString64("", "Cfg"), ConfigPath().string());
  EXPECT_TRUE(store->IsFirstInstance());
}

TEST_F(StoreTest, ConfigNamedByCfgIsOpenedWhereItIs) {
  const std::filesystem::path elsewhere = home_.path() / "site" / "my.conf";
  std::filesystem::create_directories(elsewhere.parent_path());
  ASSERT_EQ(platform::WriteFileAtomically(elsewhere, "[Global]\r\nDmnCnt=4\r\n"), 0);
  // Has to be set before the store opens. The statistics file then follows the configuration into
  // its folder, and the default file is not created.
  ASSERT_EQ(WriteMachineString64("", "Cfg", elsewhere.string()), 0);
  auto store = OpenStore();
  EXPECT_EQ(store->ConfigFilePath(), elsewhere.string());
  EXPECT_EQ(store->StatsFilePath(), (home_.path() / "site" / "my.stat.conf").string());
  EXPECT_EQ(store->ReadInt("Global", "DmnCnt", 0), 4);
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

// Service mode does not ask at all, even though the answer would be yes; otherwise a single no is
// enough. Either way opening reports failure, no file appears, and writes and saves are refused.
TEST_F(StoreTest, WithoutAConfigFileTheStoreRunsOnEmptyContent) {
  struct Case {
    const char* what;
    bool serviceMode;
    bool answer;
  } cases[] = {{"service mode", true, true}, {"creation declined", false, false}};
  for (const Case& c : cases) {
    int asked = 0;
    StoreOptions options;
    options.serviceMode = c.serviceMode;
    options.confirmCreate = [&] {
      ++asked;
      return c.answer;
    };
    CRegFuncSrvr store(options);
    EXPECT_FALSE(store.OpenConfig()) << c.what;
    EXPECT_EQ(asked, c.serviceMode ? 0 : 1) << c.what;
    EXPECT_FALSE(std::filesystem::exists(ConfigPath())) << c.what;
    EXPECT_FALSE(store.WriteInt("Global", "x", 1)) << c.what;
    // The store now has content, only an empty one, so a missing number reads 0 and not the
    // default 77. The default is used before opening, as the next test shows.
    EXPECT_EQ(store.ReadInt("Global", "x", 77), 0) << c.what;
    EXPECT_FALSE(store.SaveConfig()) << c.what;
  }
}

TEST_F(StoreTest, BeforeOpeningReadsGiveDefaultsAndWritesAreDropped) {
  CRegFuncSrvr store;
  EXPECT_EQ(store.ReadInt("Global", "DmnCnt", 1000000000), 1000000000);
  EXPECT_EQ(store.ReadString("Global", "x"), "");
  EXPECT_FALSE(store.WriteString("Global", "x", "y"));
  EXPECT_FALSE(store.SaveConfig());
  // Reloading fails as well, because no file has been chosen yet.
  EXPECT_FALSE(store.ReloadConfig());
}

// The insert .stat goes before the extension of the last path part. A dot in a folder name, as in
// /home/a.b/config, is no extension, and neither is the leading dot of .config; both get .stat at
// the end.
TEST_F(StoreTest, StatsFileNames) {
  struct Case {
    const char* config;
    const char* stats;
  } cases[] = {
      {"/var/lib/kest/config.dat", "/var/lib/kest/config.stat.dat"},
      {"/var/lib/kest/config", "/var/lib/kest/config.stat"},
      {"/home/a.b/config", "/home/a.b/config.stat"},
      {"/srv/.config", "/srv/.config.stat"},
      {"config", "config.stat"},
  };
  for (const Case& c : cases) EXPECT_EQ(CRegFuncSrvr::StatsFileName(c.config), c.stats) << c.config;
}

// Conversion skips leading spaces, takes a sign and then digits up to the first other character:
// 12abc gives 12, abc gives 0. Numbers beyond 32 bits stop at the nearest limit and do not wrap
// around.
TEST_F(StoreTest, NumbersConvertLikeDecimalText) {
  WriteConfig(
      "[Global]\r\nplain=42\r\nletters=12abc\r\nnone=abc\r\nhuge=99999999999\r\n"
      "tiny=-99999999999\r\nspaced=  -5\r\nplus=+7\r\ncomment=8;note\r\n");
  auto store = OpenStore();
  struct Case {
    const char* name;
    int32_t value;
  } cases[] = {
      {"plain", 42},      {"letters", 12}, {"none", 0},  {"huge", INT_MAX}, {"tiny", INT_MIN},
      {"spaced", -5},     {"plus", 7},     {"comment", 8}, {"missing", 0},
  };
  // The default 99 is passed in each case but not expected in any, not even for the missing name:
  // once a file is open, absent means 0.
  for (const Case& c : cases) EXPECT_EQ(store->ReadInt("Global", c.name, 99), c.value) << c.name;
  // The id counter of a file without one: the first domain gets id 1.
  EXPECT_EQ(store->ReadInt("Global", "DmnCnt", 1000000000) + 1, 1);

  // This is 1099511627779, whose low 32 bits are just 3, so a value cut to 32 bits anywhere on the
  // way would show.
  const int64_t big = (int64_t{1} << 40) + 3;
  ASSERT_TRUE(store->WriteSubInt64("Domains", "5", "Used", big));
  ASSERT_TRUE(store->WriteSubInt64("Domains", "5", "Debt", -big));
  EXPECT_EQ(store->ReadSubInt64("Domains", "5", "Used"), big);
  // An empty middle part adds nothing to the path, so this names the same section as Domains with
  // 5.
  EXPECT_EQ(store->ReadSubInt64("Domains\\5", "", "Debt"), -big);
  // The 32-bit reader stops at INT_MAX; plain truncation would return 3.
  EXPECT_EQ(store->ReadSubInt("Domains", "5", "Used"), INT_MAX);
}

TEST_F(StoreTest, TextsAndValuePresence) {
  WriteConfig("[Global]\r\ndash=-\r\nzero=0\r\nnote=text;comment\r\n");
  auto store = OpenStore();
  // A lone dash counts as no value, while 0 is a value like others.
  EXPECT_FALSE(store->ValueExists("Global", "dash"));
  EXPECT_TRUE(store->ValueExists("Global", "zero"));
  EXPECT_FALSE(store->ValueExists("Global", "missing"));
  // ReadString ends at the semicolon and treats the rest as a remark. Values that may contain one
  // have to be read with ReadStringWhole.
  EXPECT_EQ(store->ReadString("Global", "note"), "text");
  EXPECT_EQ(store->ReadStringWhole("Global", "note"), "text;comment");
  // Names compare without letter case.
  EXPECT_EQ(store->ReadString("GLOBAL", "NOTE"), "text");
}

// Callers pass UTF-8, but the file holds Latin-1, one byte per character. A character without a
// Latin-1 code is refused at the write, before it could be lost in a save.
TEST_F(StoreTest, TextsOutsideLatin1AreRefused) {
  auto store = OpenStore();
  EXPECT_TRUE(store->WriteString("Global", "latin", "caf\xC3\xA9"));  // é
  EXPECT_FALSE(store->WriteString("Global", "euro", "\xE2\x82\xAC"));  // €
  EXPECT_FALSE(store->LastFileError().empty());
  // A line break would split the value into two lines of the file.
  EXPECT_FALSE(store->WriteString("Global", "lines", "a\nb"));
  ASSERT_TRUE(store->SaveConfig());
  // The two bytes C3 A9 in memory are the single byte E9 in the file.
  EXPECT_NE(FileText(ConfigPath()).find("latin=caf\xE9\r\n"), std::string::npos);
  auto again = OpenStore();
  EXPECT_EQ(again->ReadString("Global", "latin"), "caf\xC3\xA9");
  EXPECT_EQ(again->ReadString("Global", "euro"), "");
}

TEST_F(StoreTest, StatisticsFlagSelectsTheStatisticsFile) {
  auto store = OpenStore();
  ASSERT_TRUE(store->WriteInt("Domains\\1\\Users\\2", "llg", 5, true));
  EXPECT_EQ(store->ReadInt("Domains\\1\\Users\\2", "llg", 0, true), 5);
  // The same section and name without the flag is a different value, absent from the
  // configuration, so it reads 0.
  EXPECT_EQ(store->ReadInt("Domains\\1\\Users\\2", "llg", 0), 0);
  // A statistics change does not mark the configuration as modified.
  EXPECT_FALSE(store->ConfigModified());
  ASSERT_TRUE(store->SaveStats());
  EXPECT_NE(FileText(StatsPath()).find("llg=5"), std::string::npos);
  EXPECT_EQ(FileText(ConfigPath()).find("llg"), std::string::npos);
}

// Ids come from the section names directly below the given one. Deeper sections such as
// Domains\5\Virt are not records, abc and 0 are not ids, and Domains\10 counts although it has no
// values.
TEST_F(StoreTest, RecordEnumeration) {
  WriteConfig(
      "[Domains\\5]\r\nD1=a\r\n[Domains\\5\\Users\\7]\r\nUser=u\r\n[Domains\\5\\Virt]\r\n0=x\r\n"
      "[Domains\\9]\r\nD1=b\r\n[Domains\\10]\r\n[Domains\\11]\r\n[Domains\\abc]\r\n[Domains\\0]\r\n");
  auto store = OpenStore();
  CRegFuncSrvr::RecordCursor cursor;
  EXPECT_EQ(store->FirstRecordId("Domains", cursor), 5);
  EXPECT_EQ(store->NextRecordId("Domains", cursor), 9);
  // Neighbouring records are each returned.
  EXPECT_EQ(store->NextRecordId("Domains", cursor), 10);
  EXPECT_EQ(store->NextRecordId("Domains", cursor), 11);
  EXPECT_EQ(store->NextRecordId("Domains", cursor), 0);
  // Asking again after the end keeps returning 0 and does not start over.
  EXPECT_EQ(store->NextRecordId("Domains", cursor), 0);

  // Two enumerations at once keep their own positions.
  CRegFuncSrvr::RecordCursor outer;
  CRegFuncSrvr::RecordCursor inner;
  EXPECT_EQ(store->FirstRecordId("Domains", outer), 5);
  EXPECT_EQ(store->FirstRecordId("Domains\\5\\Users", inner), 7);
  EXPECT_EQ(store->NextRecordId("Domains\\5\\Users", inner), 0);
  EXPECT_EQ(store->NextRecordId("Domains", outer), 9);
  EXPECT_EQ(store->RecordIds("Domains"), (std::vector<long>{5, 9, 10, 11}));
}

// A name removes the section and those below it, but not one that merely starts with the same
// letters, such as AccessX or Domains\50. A trailing backslash removes only what lies below. The
// cases run in order on one store: the third needs Domains\5 to have outlived the second.
TEST_F(StoreTest, SectionRemovalRules) {
  WriteConfig(
      "[Access]\r\n[Access\\1,10.0.0.1]\r\n1,10.0.0.1=\r\n[AccessX]\r\nkeep=1\r\n"
      "[Domains\\5]\r\nD1=a\r\n[Domains\\5\\Virt]\r\n0=x\r\n[Domains\\50]\r\nD1=b\r\n");
  auto store = OpenStore();
  struct Case {
    const char* name;
    std::vector<const char*> gone;
    std::vector<const char*> kept;
  } cases[] = {
      {"Access", {"Access", "Access\\1,10.0.0.1"}, {"AccessX"}},
      {"Domains\\5\\", {"Domains\\5\\Virt"}, {"Domains\\5", "Domains\\50"}},
      {"Domains\\5", {"Domains\\5"}, {"Domains\\50"}},
  };
  // Probes the value names used in the text above, since a section is visible here only through a
  // value it holds.
  auto has = [&store](const char* section) { return store->ValueExists(section, "D1") || store->ValueExists(section, "0") || store->ValueExists(section, "keep") || store->ValueExists(section, "1,10.0.0.1"); };
  for (const Case& c : cases) {
    // Confirms that the section was there before its removal. Access itself holds no values, so
    // the probe cannot see it and it is excused.
    for (const char* s : c.gone) ASSERT_TRUE(has(s) || std::string(s) == "Access") << s;
    EXPECT_TRUE(store->DeleteSection(c.name));
    for (const char* s : c.gone) EXPECT_FALSE(has(s)) << c.name << " left " << s;
    for (const char* s : c.kept) EXPECT_TRUE(has(s)) << c.name << " removed " << s;
  }
  // With a second argument only that one value is removed.
  EXPECT_TRUE(store->DeleteSection("AccessX", "keep"));
  EXPECT_FALSE(store->ValueExists("AccessX", "keep"));
}

TEST_F(StoreTest, DeletingARecordRemovesItsWholeSubtree) {
  WriteConfig(
      "[Groups\\5]\r\nG3=g\r\n[Groups\\5\\Perms]\r\n/srv/,RW\r\n[Groups\\50]\r\nG3=h\r\n"
      "[Domains\\3]\r\nD1=d\r\n[Domains\\3\\Users\\4]\r\nUser=u\r\n[Domains\\3\\Virt]\r\n0=v\r\n[Domains\\30]\r\nD1=e\r\n"
      "[Notification\\2]\r\nNN0=n\r\n");
  auto store = OpenStore();
  ASSERT_TRUE(store->WriteInt("Domains\\3\\Users\\4", "llg", 9, true));
  EXPECT_TRUE(store->DeleteGroup(5));
  EXPECT_TRUE(store->DeleteDomain(3));
  // Id 0 stands for no record and is refused.
  EXPECT_FALSE(store->DeleteNotification(0));
  EXPECT_TRUE(store->DeleteNotification(2));
  ASSERT_TRUE(store->SaveConfig());
  // The closing bracket is part of the searched names; without it Domains\3 would also match
  // Domains\30, which must stay.
  const std::string text = FileText(ConfigPath());
  for (const char* gone : {"[Groups\\5]", "[Groups\\5\\Perms]", "[Domains\\3]", "[Domains\\3\\Users\\4]",
                           "[Domains\\3\\Virt]", "[Notification\\2]"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(text.find("[Groups\\50]"), std::string::npos);
  EXPECT_NE(text.find("[Domains\\30]"), std::string::npos);
  // The user's counter lived in the statistics, so deleting the domain has to clear that content
  // too.
  EXPECT_EQ(store->ReadInt("Domains\\3\\Users\\4", "llg", 0, true), 0);
}

// Each entry becomes a section of its own below Access, and the empty entry is skipped. The order
// of the rest is kept, and a new list replaces the old one.
TEST_F(StoreTest, RuleListsRoundTrip) {
  auto store = OpenStore();
  const std::vector<std::string> rules{"1,10.0.0.1", "", "0,192.168.1.0/24", "1,::1"};
  ASSERT_TRUE(store->WriteStringList(rules, "Access"));
  EXPECT_EQ(store->ReadStringList("Access"), (std::vector<std::string>{"1,10.0.0.1", "0,192.168.1.0/24", "1,::1"}));
  ASSERT_TRUE(store->WriteStringList(std::vector<std::string>{"0,10.1.1.1"}, "Access"));
  EXPECT_EQ(store->ReadStringList("Access"), std::vector<std::string>{"0,10.1.1.1"});
  // An entry the stored form cannot keep changes nothing.
  EXPECT_FALSE(store->WriteStringList(std::vector<std::string>{"0,10.2.2.2", "a\\b"}, "Access"));
  EXPECT_EQ(store->ReadStringList("Access"), std::vector<std::string>{"0,10.1.1.1"});
  ASSERT_TRUE(store->SaveConfig());
  EXPECT_NE(FileText(ConfigPath()).find("[Access\\0,10.1.1.1]\r\n0,10.1.1.1=\r\n"), std::string::npos);
}

// Reading returns plain 0 or an empty text for a missing key, so a caller cannot tell it from a
// stored 0.
TEST_F(StoreTest, MachineValuesOfAMissingKeyReadZeroOrEmpty) {
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 0u);
  EXPECT_EQ(ReadMachineString("Global", "ODBC1"), "");
  EXPECT_EQ(WriteMachineDword("Global", "dbr", 1), 1u);
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
}

TEST_F(StoreTest, ReloadForgetsTheChangeUntilTheFileIsWrittenAgain) {
  auto store = OpenStore();
  ASSERT_TRUE(store->WriteInt("Global", "x", 1));
  ASSERT_TRUE(store->WriteInt("Global", "s", 1, true));
  // The reload drops the unsaved change and takes the file as the known state, so neither file
  // counts as changed until another store writes it.
  EXPECT_TRUE(store->ReloadConfig());
  EXPECT_TRUE(store->ReloadStats());
  EXPECT_EQ(store->ReadInt("Global", "x", 0), 0);
  EXPECT_FALSE(store->StatsChangedOnDisk());
  EXPECT_FALSE(store->ConfigChangedOnDisk());

  auto other = OpenStore();
  ASSERT_TRUE(other->WriteInt("Global", "s", 2, true));
  ASSERT_TRUE(other->SaveStats());
  EXPECT_TRUE(store->StatsChangedOnDisk());
  EXPECT_TRUE(store->ReloadStats());
  EXPECT_FALSE(store->StatsChangedOnDisk());
  EXPECT_EQ(store->ReadInt("Global", "s", 0, true), 2);
}

// Every change of the configuration in memory, and only a change, gives it a new generation, one
// no other store of the process has had.
TEST_F(StoreTest, EveryChangeOfTheConfigurationGivesItANewGeneration) {
  WriteConfig("[Global]\r\nx=1\r\n[Groups\\5]\r\nG1=5\r\n");
  auto store = OpenStore();
  auto other = OpenStore();
  EXPECT_NE(store->ConfigGeneration(), 0u);
  // Both stores read the same file, yet their generations differ, so a number also tells which
  // store's content it belongs to.
  EXPECT_NE(store->ConfigGeneration(), other->ConfigGeneration());
  // The steps run in order and build on each other: x is 1 in the file, so storing 1 changes
  // nothing and storing 2 does. The reload gets a new generation even though the content was just
  // saved.
  const struct {
    const char* what;
    std::function<void()> step;
    bool renews;
  } cases[] = {
      {"a read", [&] { (void)store->ReadInt("Global", "x", 0); }, false},
      {"the same value stored", [&] { ASSERT_TRUE(store->WriteInt("Global", "x", 1)); }, false},
      {"a value stored", [&] { ASSERT_TRUE(store->WriteInt("Global", "x", 2)); }, true},
      {"a statistics value stored", [&] { ASSERT_TRUE(store->WriteInt("Global", "s", 1, true)); },
       false},
      {"a save of its own changes", [&] { ASSERT_TRUE(store->SaveConfig()); }, false},
      {"a value dropped", [&] { ASSERT_TRUE(store->DeleteSection("Global", "x")); }, true},
      {"a missing section dropped", [&] { ASSERT_TRUE(store->DeleteSection("Groups\\6")); }, false},
      {"a section dropped", [&] { ASSERT_TRUE(store->DeleteGroup(5)); }, true},
      {"a reload", [&] { ASSERT_TRUE(store->ReloadConfig()); }, true},
      {"a save merged with another process's",
       [&] {
         ASSERT_TRUE(other->WriteInt("Global", "y", 1));
         ASSERT_TRUE(other->SaveConfig());
         // The callback changes nothing itself. The new generation comes from taking in the y that
         // the other store saved.
         ASSERT_TRUE(store->UpdateConfig([] { return true; }));
       },
       true},
  };
  for (const auto& c : cases) {
    const uint64_t before = store->ConfigGeneration();
    c.step();
    EXPECT_EQ(store->ConfigGeneration() != before, c.renews) << c.what;
  }
  // A store opened later, on the same file, gets a number that neither of the others holds.
  const uint64_t reopened = OpenStore()->ConfigGeneration();
  EXPECT_NE(reopened, store->ConfigGeneration());
  EXPECT_NE(reopened, other->ConfigGeneration());
}

// dbf switches the periodic save on and dbfm is the interval in minutes. It must be exceeded, not
// just reached: with dbfm=1 nothing is saved at 60 seconds, but at 61 it is.
TEST_F(StoreTest, FlushIfDueSavesEveryConfiguredInterval) {
  std::time_t now = 1700000000;
  StoreOptions options;
  options.clock = [&now] { return now; };
  auto store = OpenStore(options);
  ASSERT_TRUE(store->WriteInt("Global", "dbf", 1));
  ASSERT_TRUE(store->WriteInt("Global", "dbfm", 1));
  store->FlushIfDue();  // the first call acts at once
  EXPECT_FALSE(store->ConfigModified());
  EXPECT_NE(FileText(ConfigPath()).find("dbfm=1"), std::string::npos);

  ASSERT_TRUE(store->WriteInt("Global", "a", 1));
  now += 60;
  store->FlushIfDue();
  EXPECT_TRUE(store->ConfigModified());
  now += 1;
  store->FlushIfDue();
  EXPECT_FALSE(store->ConfigModified());

  ASSERT_TRUE(store->WriteInt("Global", "dbf", 0));
  // An hour is far beyond the interval, so only dbf=0 can explain that the change stays unsaved.
  now += 3600;
  store->FlushIfDue();
  EXPECT_TRUE(store->ConfigModified());
}

// With no service running there is nobody to wait for. The call succeeds at once, without sleeping
// and without leaving a request in udbr.
TEST_F(StoreTest, ServiceFlushIsNotAskedWithoutAService) {
  int sleeps = 0;
  StoreOptions options;
  options.sleep = [&sleeps](std::chrono::milliseconds) { ++sleeps; };
  auto store = OpenStore(options);
  EXPECT_TRUE(store->RequestServiceFlush());
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(ReadMachineString("Global", "udbr"), "");
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 0u);
}

// The asking store sets udbr to 1 and sleeps in passes of 1000 ms until the value is 0 again, then
// reloads both files. The replaced sleep plays the service's part, so everything runs in one
// thread.
TEST_F(StoreTest, ServiceFlushReloadsWhatTheServiceWrote) {
  auto service = OpenStore();
  ASSERT_TRUE(service->WriteInt("Global", "seed", 1));
  ASSERT_TRUE(service->WriteInt("Global", "seed", 1, true));
  ASSERT_TRUE(service->SaveConfig());
  SetServiceHostRunning(true);

  int passes = 0;
  StoreOptions options;
  options.sleep = [&](std::chrono::milliseconds ms) {
    // Only sleeps of 1000 ms are counted as passes, and the answer comes in the second one; other
    // sleeps are let through.
    if (ms.count() != 1000 || ++passes != 2) return;
    // The service loop answers the request on the second pass.
    ASSERT_EQ(ReadMachineDword("Global", "udbr"), 1u);
    ASSERT_TRUE(service->WriteInt("Global", "late", 5));
    ASSERT_TRUE(service->WriteInt("Global", "count", 6, true));
    ASSERT_TRUE(service->SaveConfig());
    uint32_t previous = 0;
    // Clearing the request is the signal that the data is in the files, so it has to come after
    // the save.
    ASSERT_EQ(ExchangeMachineDword("Global", "udbr", 0, previous), 0);
  };
  auto cli = OpenStore(options);
  EXPECT_TRUE(cli->RequestServiceFlush());
  EXPECT_EQ(passes, 2);
  // This store was opened before the service wrote the value, so 5 can only come from the reload.
  EXPECT_EQ(cli->ReadInt("Global", "late", 0), 5);
  EXPECT_EQ(cli->ReadInt("Global", "count", 0, true), 6);
}

// Nobody clears the request here, so the call returns false after seventeen passes. udbr stays 1,
// which leaves the request standing for the service.
TEST_F(StoreTest, ServiceFlushGivesUpAfterSeventeenPasses) {
  SetServiceHostRunning(true);
  int passes = 0;
  StoreOptions options;
  // The comparison adds 1 for a sleep of one pass and 0 for others.
  options.sleep = [&passes](std::chrono::milliseconds ms) { passes += ms.count() == 1000; };
  auto store = OpenStore(options);
  EXPECT_FALSE(store->RequestServiceFlush());
  EXPECT_EQ(passes, 17);
  EXPECT_EQ(ReadMachineDword("Global", "udbr"), 1u);
}

TEST_F(StoreTest, ConfigFileKeepsItsModeAndLocksBesideIt) {
  auto store = OpenStore();
  ASSERT_TRUE(store->WriteInt("Global", "x", 1));
  ASSERT_TRUE(store->SaveConfig());
  struct stat st{};
  ASSERT_EQ(::stat(ConfigPath().c_str(), &st), 0);
  // The mask drops the file type bits; after a save only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(store->ConfigFileTime(), 0);
}

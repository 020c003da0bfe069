// Two processes (the GUI and the service) each hold the configuration in memory and save it.
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

// Both stores load the same content before either changes it. The service saves first, so the file
// is newer than the GUI's memory when the GUI saves; that save must take in the service's values
// and not write its own copy over them.
TEST_F(StoreTest, SavesOfTwoStoresKeepEachOthersValues) {
  auto gui = OpenStore();
  auto service = OpenStore();
  ASSERT_TRUE(gui->WriteString("Domains\\1", "D1", "from gui"));
  ASSERT_TRUE(service->WriteString("Domains\\2", "D1", "from service"));
  // The last argument selects the statistics file. No separate statistics save follows, so
  // SaveConfig has to write and merge both files.
  ASSERT_TRUE(service->WriteInt("Domains\\2\\Users\\3", "llg", 4, true));
  ASSERT_TRUE(service->SaveConfig());
  ASSERT_TRUE(gui->WriteInt("Domains\\1\\Users\\5", "llg", 6, true));
  ASSERT_TRUE(gui->SaveConfig());

  auto fresh = OpenStore();
  EXPECT_EQ(fresh->ReadString("Domains\\1", "D1"), "from gui");
  EXPECT_EQ(fresh->ReadString("Domains\\2", "D1"), "from service");
  EXPECT_EQ(fresh->ReadInt("Domains\\2\\Users\\3", "llg", 0, true), 4);
  EXPECT_EQ(fresh->ReadInt("Domains\\1\\Users\\5", "llg", 0, true), 6);
  // The merged save left the saver with both values.
  EXPECT_EQ(gui->ReadString("Domains\\2", "D1"), "from service");
}

TEST_F(StoreTest, ASaveInAnotherProcessSurvivesAndIsSeenAfterReload) {
  auto parent = OpenStore();
  ASSERT_TRUE(parent->WriteString("Global", "parent", "2"));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens a store of its own, so nothing is shared but the files. It ends with _exit,
  // which skips the exit handlers and the rest of the test run copied from the parent, and reports
  // its result as the exit code.
  if (child == 0) {
    CRegFuncSrvr store;
    const bool ok = store.OpenConfig() && store.WriteString("Global", "child", "1") && store.SaveConfig();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code is only meaningful after a normal exit, hence the order of the two checks.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(parent->ConfigChangedOnDisk());
  // The save merges the child's value into the file and into memory, then takes the new file as
  // the known state. Without that last step the store would report its own save as a foreign
  // change.
  ASSERT_TRUE(parent->SaveConfig());
  EXPECT_FALSE(parent->ConfigChangedOnDisk());
  const std::string text = FileText(ConfigPath());
  EXPECT_NE(text.find("parent=2"), std::string::npos);
  EXPECT_NE(text.find("child=1"), std::string::npos);

  auto reader = OpenStore();
  ASSERT_TRUE(reader->WriteString("Global", "unsaved", "x"));
  ASSERT_TRUE(parent->WriteString("Global", "later", "3"));
  ASSERT_TRUE(parent->SaveConfig());
  EXPECT_TRUE(reader->ConfigChangedOnDisk());
  // Reloading discards what was not saved, unlike saving, which merges it.
  ASSERT_TRUE(reader->ReloadConfig());
  EXPECT_EQ(reader->ReadString("Global", "later"), "3");
  EXPECT_EQ(reader->ReadString("Global", "unsaved"), "");
}

// A merge replays the store's own changes on top of the current file. The GUI's changes are the
// removal of domain 1 and Logf=1, so the result has the service's keep=new, the GUI's Logf=1 and
// no trace of the domain.
TEST_F(StoreTest, MergedSaveReappliesRemovalsAndOnlyRealChanges) {
  WriteConfig("[Domains\\1]\r\nD1=one\r\n[Domains\\1\\Virt]\r\n0=a,b,c\r\n[Global]\r\nLogf=0\r\nkeep=old\r\n");
  auto gui = OpenStore();
  auto service = OpenStore();
  EXPECT_TRUE(gui->DeleteDomain(1));
  // Writing back the value it read is no change of the GUI's.
  ASSERT_TRUE(gui->WriteString("Global", "keep", "old"));
  ASSERT_TRUE(gui->WriteInt("Global", "Logf", 1));
  ASSERT_TRUE(service->WriteString("Global", "keep", "new"));
  ASSERT_TRUE(service->WriteInt("Global", "Logf", 2));
  // The service adds to a section below the domain the GUI has deleted. The replayed removal
  // covers the whole subtree, so this new entry goes too.
  ASSERT_TRUE(service->WriteString("Domains\\1\\Virt", "1", "d,e,f"));
  ASSERT_TRUE(service->SaveConfig());
  ASSERT_TRUE(gui->SaveConfig());

  auto fresh = OpenStore();
  EXPECT_EQ(fresh->ReadString("Global", "keep"), "new");
  EXPECT_EQ(fresh->ReadInt("Global", "Logf", 0), 1);  // both changed it: the later save wins
  EXPECT_TRUE(fresh->RecordIds("Domains").empty());
  // Searched without brackets, so that a leftover Domains\1\Virt section would also be found; the
  // list of record ids alone would not show it.
  EXPECT_EQ(FileText(ConfigPath()).find("Domains\\1"), std::string::npos);
}

// Each thread has its own store and saves after each of its 25 values, so the saves interleave. A
// save that read the file, lost the race and wrote its result would drop a value of the other
// thread.
TEST_F(StoreTest, ConcurrentSavesFromTwoStoresLoseNothing) {
  auto a = OpenStore();
  auto b = OpenStore();
  constexpr int kValues = 25;
  auto writer = [](CRegFuncSrvr& store, const char* prefix) {
    for (int i = 0; i < kValues; ++i) {
      // A failed ASSERT in the lambda only leaves the lambda. The values then missing are reported
      // by the loop at the end.
      ASSERT_TRUE(store.WriteInt("Global", prefix + std::to_string(i), i));
      ASSERT_TRUE(store.SaveConfig());
    }
  };
  // std::thread copies its arguments; std::ref makes the thread work on the store itself.
  std::thread ta(writer, std::ref(*a), "a");
  std::thread tb(writer, std::ref(*b), "b");
  ta.join();
  tb.join();
  auto fresh = OpenStore();
  for (int i = 0; i < kValues; ++i) {
    EXPECT_TRUE(fresh->ValueExists("Global", "a" + std::to_string(i))) << i;
    EXPECT_TRUE(fresh->ValueExists("Global", "b" + std::to_string(i))) << i;
  }
}

// UpdateConfig brings the file's current state into memory, runs the callback and saves if it
// returns true, with other savers kept out in between. That makes read, add one and write a single
// step: 5 becomes 6 although this store opened before the 5 was saved.
TEST_F(StoreTest, AnUpdateReadsWhatAnotherStoreSavedAndSavesAtOnce) {
  auto admin = OpenStore();
  auto other = OpenStore();
  ASSERT_TRUE(admin->WriteString("Global", "mine", "kept"));
  ASSERT_TRUE(other->WriteInt("Global", "UserCnt", 5));
  ASSERT_TRUE(other->SaveConfig());

  // The count this store read at opening is stale; inside the update it is the saved one, and a
  // save inside does not wait for the update's own lock.
  int32_t seen = 0;
  ASSERT_TRUE(admin->UpdateConfig([&] {
    seen = admin->ReadInt("Global", "UserCnt", 0);
    return admin->WriteInt("Global", "UserCnt", seen + 1) && admin->SaveConfig();
  }));
  EXPECT_EQ(seen, 5);
  // The write itself succeeds, then the callback returns false. UpdateConfig passes the false on
  // and the value does not reach the file.
  EXPECT_FALSE(
      admin->UpdateConfig([&] { return admin->WriteString("Global", "refused", "x") && false; }));

  auto fresh = OpenStore();
  EXPECT_EQ(fresh->ReadInt("Global", "UserCnt", 0), 6);
  // This value was pending before the update began. It survives the reading of the file and is
  // saved along with the count.
  EXPECT_EQ(fresh->ReadString("Global", "mine"), "kept");
  EXPECT_EQ(fresh->ReadString("Global", "refused"), "");

  // Another thread's save waits for the update to end, and both are kept.
  std::thread saver;
  ASSERT_TRUE(admin->UpdateConfig([&] {
    // The thread object lives outside the callback and is joined after the update. Joining inside
    // would wait for a save that is itself waiting for the update to end.
    saver = std::thread(
        [&] { EXPECT_TRUE(other->WriteString("Global", "other", "1") && other->SaveConfig()); });
    // Gives the other thread time to reach its save. If that save did not wait, its line would be
    // in the file by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(FileText(ConfigPath()).find("other=1"), std::string::npos);
    return admin->WriteString("Global", "update", "1");
  }));
  saver.join();
  auto last = OpenStore();
  EXPECT_EQ(last->ReadString("Global", "other"), "1");
  EXPECT_EQ(last->ReadString("Global", "update"), "1");
}

// Group and notification records in the configuration file.
#include <ctime>

#include "records/CSGroup.h"
#include "records/CSNotification.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// Fills a record by walking the class's own field tables through member pointers, so a field added
// to a table is covered without touching this test. Numbers count up from 1 and each text starts
// with its field's name, so two fields stored under swapped keys compare unequal after loading.
CSNotification FilledNotification(int32_t id) {
  CSNotification n;
  n.id = id;
  int32_t value = 1;
  // The text ends in a two-byte UTF-8 letter and a semicolon. A load that cut the value at the
  // semicolon, as ReadString does, would lose the end.
  for (const CSNotification::TextField& f : CSNotification::TextFields()) n.*(f.field) = std::string(f.name) + " text \xC3\xA9;";
  for (const CSNotification::NumberField& f : CSNotification::NumberFields()) n.*(f.field) = value++;
  // Set after the loops, so the password has this known text even if a field table also covers it.
  n.password = "mail secret";
  return n;
}

TEST_F(StoreTest, GroupSurvivesSaveAndLoad) {
  auto store = OpenStore();
  CSGroup group;
  group.id = 12;
  group.g2 = -3;
  group.g5 = 1'700'000'000;
  group.SetName("Staff \xC3\xA9");
  group.SetDescription("All; staff");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(group.SetPermission("/g" + std::to_string(i) + "/", "RW"));
  ASSERT_TRUE(store->SaveGroup(group));
  // A shorter list replaces the longer one whole.
  group.ClearPermissions();
  ASSERT_TRUE(group.SetPermission("/only/", "R"));
  ASSERT_TRUE(store->SaveGroup(group));

  CSGroup loaded;
  loaded.id = 12;
  ASSERT_TRUE(store->LoadGroup(loaded));
  EXPECT_EQ(loaded.g2, -3);
  EXPECT_EQ(loaded.g5, 1'700'000'000);
  EXPECT_EQ(loaded.name, group.name);
  EXPECT_EQ(loaded.description, "All; staff");
  // The group now holds one entry. Had the second save only overwritten the first entry, /g1/ to
  // /g4/ of the earlier save would still load and the lists would differ.
  EXPECT_EQ(loaded.Permissions(), group.Permissions());
}

// The section exists but holds only G3. Loading fails and sets the caller's id from 4 to 0, so the
// object no longer claims to be a stored group.
TEST_F(StoreTest, GroupWithoutIdDoesNotLoad) {
  WriteConfig("[Groups\\4]\r\nG3=nameless\r\n");
  auto store = OpenStore();
  CSGroup group;
  group.id = 4;
  EXPECT_FALSE(store->LoadGroup(group));
  EXPECT_EQ(group.id, 0);
}

TEST_F(StoreTest, NotificationSurvivesSaveAndLoadWithItsPasswordEncrypted) {
  auto store = OpenStore();
  const CSNotification saved = FilledNotification(1'700'000'000);
  ASSERT_TRUE(store->SaveNotification(saved));
  ASSERT_TRUE(store->SaveConfig());
  const std::string text = FileText(ConfigPath());
  EXPECT_EQ(text.find("mail secret"), std::string::npos);
  // The byte 0x1B at the start of NN4 marks an encrypted password; a value without it is read as
  // plain text.
  EXPECT_NE(text.find("NN4=\x1B"), std::string::npos);

  // A second store reads the file afresh, so the comparison covers the written text and not the
  // first store's memory.
  auto other = OpenStore();
  CSNotification loaded;
  loaded.id = saved.id;
  ASSERT_TRUE(other->LoadNotification(loaded));
  for (const CSNotification::TextField& f : CSNotification::TextFields()) EXPECT_EQ(loaded.*(f.field), saved.*(f.field)) << f.name;
  for (const CSNotification::NumberField& f : CSNotification::NumberFields()) {
    EXPECT_EQ(loaded.*(f.field), saved.*(f.field)) << f.name;
  }
  EXPECT_EQ(loaded.password, "mail secret");

  // A record whose id was not set is refused by both calls.
  CSNotification none;
  EXPECT_FALSE(store->SaveNotification(none));
  EXPECT_FALSE(store->LoadNotification(none));
}

// NN4 has no marker byte here, so loading takes it literally. The following save turns it into the
// marker plus hex digits.
TEST_F(StoreTest, PlainNotificationPasswordLoadsAndIsEncryptedBySave) {
  WriteConfig("[Notification\\77]\r\nNN0=old\r\nNN4=plain pass\r\n");
  auto store = OpenStore();
  CSNotification n;
  n.id = 77;
  ASSERT_TRUE(store->LoadNotification(n));
  EXPECT_EQ(n.password, "plain pass");
  ASSERT_TRUE(store->SaveNotification(n));
  const std::string stored = store->ReadStringWhole("Notification\\77", "NN4");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0], '\x1B');
  // The search starts at position 1 to skip the marker; the rest must be upper-case hex.
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF", 1), std::string::npos);

  // An empty password is stored as an empty value, without even the marker.
  n.password.clear();
  ASSERT_TRUE(store->SaveNotification(n));
  EXPECT_EQ(store->ReadStringWhole("Notification\\77", "NN4"), "");
}

// Ids are the clock's seconds, moved forward past numbers already taken. The store must remember
// what it handed out, because neither id is saved between the calls: the second call skips
// 1700000000 for that reason and 1700000001 because its section exists.
TEST_F(StoreTest, NotificationIdsDifferWithinOneSecond) {
  std::time_t now = 1'700'000'000;
  StoreOptions options;
  // Captured by reference, so moving the variable later moves the store's time.
  options.clock = [&now] { return now; };
  WriteConfig("[Notification\\1700000001]\r\nNN0=taken\r\n");
  auto store = OpenStore(std::move(options));
  const int32_t first = store->NewNotificationId();
  const int32_t second = store->NewNotificationId();
  EXPECT_EQ(first, 1'700'000'000);
  EXPECT_EQ(second, 1'700'000'002);  // 1700000001 is stored already
  now += 100;
  EXPECT_EQ(store->NewNotificationId(), 1'700'000'100);
}

}  // namespace

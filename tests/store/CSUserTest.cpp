/*
 * Checks the record classes in memory, without a store: default values, copying, lookup of numbers
 * by name and the permission list that users and groups share. The user tests walk the field
 * tables of CSUser, so a field added to a table is checked without a new line here. Sample users
 * supply filled records, which makes a field that Reset or Copy misses show up.
 */
#include "records/CSUser.h"

#include <gtest/gtest.h>

#include "records/CSGroup.h"
#include "records/CSNotification.h"
#include "tests/store/UserSamples.h"

namespace {

TEST(CSUserTest, ResetGivesTheDefaults) {
  CSUser user = kest::test::SampleUser(3, 4, "bob");
  user.Reset();
  for (const CSUser::NumberField& f : CSUser::NumberFields()) {
    const std::string name = f.name;
    // Four numbers do not default to 0: Lck is 1, LO2 is 5, LO4 is 10 and TmoI is 600. A new field
    // with another default must be added to this chain.
    const int32_t expected = name == "Lck" ? 1 : name == "LO2" ? 5 : name == "LO4" ? 10 : name == "TmoI" ? 600 : 0;
    EXPECT_EQ(user.*(f.field), expected) << name;
  }
  for (const CSUser::Int64Field& f : CSUser::Int64Fields()) EXPECT_EQ(user.*(f.field), 0) << f.name;
  for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) EXPECT_EQ(user.*(f.field), 0u) << f.name;
  for (const CSUser::TextField& f : CSUser::TextFields()) EXPECT_EQ(user.*(f.field), "") << f.name;
  EXPECT_EQ(user.password, "");
  EXPECT_FALSE(user.otpAddress);
  EXPECT_FALSE(user.otpCode);
  EXPECT_EQ(user.PermissionCount(), 0u);
  EXPECT_EQ(user.addressRules.EntryCount(), 0);
}

TEST(CSUserTest, CopyTakesEveryFieldAndKeepsOwnCodesWhenTheOtherHasNone) {
  const CSUser source = kest::test::SampleUser(3, 4, "bob");
  CSUser copy;
  copy.Copy(source);
  kest::test::ExpectSameUser(copy, source);
  EXPECT_EQ(copy.disableOn, source.disableOn);
  EXPECT_EQ(copy.removeOn, source.removeOn);

  // Copy is not a plain assignment. A source without an address or code leaves the target's own in
  // place, so clearing them takes a call with nullopt.
  CSUser withoutCodes = source;
  withoutCodes.SetOtpAddress(std::nullopt);
  withoutCodes.SetOtpCode(std::nullopt);
  copy.Copy(withoutCodes);
  EXPECT_EQ(copy.otpAddress, source.otpAddress);
  EXPECT_EQ(copy.otpCode, source.otpCode);
}

TEST(CSUserTest, NumberNamesAreUniqueAndFound) {
  CSUser user;
  for (const CSUser::NumberField& f : CSUser::NumberFields()) {
    // The address is compared, not just the name: if two entries shared a name, one of them could
    // not be found at its own place in the table.
    ASSERT_EQ(user.FindNumberField(f.name), &f) << f.name;
    EXPECT_EQ(user.Number(f.name), &(user.*(f.field)));
  }
  EXPECT_EQ(user.Number("id"), nullptr);  // names are exact
  EXPECT_EQ(user.Number("User"), nullptr);
}

TEST(CSBaseTest, SetPermissionReplacesTheEntryOfThatPathOnly) {
  CSUser user;
  EXPECT_TRUE(user.SetPermission("/srv/a/b/", "R--------"));
  EXPECT_TRUE(user.SetPermission("/srv/a/", "RW-------"));
  // This path begins with the same letters as /srv/a/ but names another folder. The later call for
  // /srv/a/ must leave it alone and keep the replaced entry in second position.
  EXPECT_TRUE(user.SetPermission("/srv/ab/", "RWA------"));
  EXPECT_TRUE(user.SetPermission("/srv/a/", "RWAD-----"));
  const std::vector<std::string> expected{"/srv/a/b/,R--------", "/srv/a/,RWAD-----", "/srv/ab/,RWA------"};
  EXPECT_EQ(user.Permissions(), expected);
}

TEST(CSBaseTest, HoldsAtMostTwoHundredEntries) {
  CSGroup group;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(group.SetPermission("/f" + std::to_string(i) + "/", "R"));
  // The limit holds for both ways of adding, and a refused entry leaves the count at 200.
  EXPECT_FALSE(group.SetPermission("/new/", "R"));
  EXPECT_FALSE(group.AddPermission("/new/,R"));
  EXPECT_TRUE(group.SetPermission("/f7/", "RW"));  // an existing entry still changes
  EXPECT_EQ(group.Permissions()[7], "/f7/,RW");
  EXPECT_EQ(group.PermissionCount(), 200u);
  CSGroup other;
  other.CopyPermissions(group);
  EXPECT_EQ(other.Permissions(), group.Permissions());
  group.ClearPermissions();
  EXPECT_EQ(group.PermissionCount(), 0u);
}

TEST(CSBaseTest, HeapStringSlotsHoldNothingForEmptyText) {
  std::optional<std::string> slot = "old";
  // Empty text empties the slot instead of storing an empty string, and the result is still 1.
  EXPECT_EQ(CSBase::SetHeapString(slot, ""), 1);
  EXPECT_FALSE(slot);
  EXPECT_EQ(CSBase::SetHeapString(slot, "new"), 1);
  EXPECT_EQ(slot, "new");
}

TEST(CSNotificationTest, ResetAndCopy) {
  CSNotification n;
  n.id = 9;
  n.description = "ops";
  n.tls12Only = 1;
  CSNotification copy;
  copy.Copy(n);
  EXPECT_EQ(copy.id, 9);
  EXPECT_EQ(copy.description, "ops");
  EXPECT_EQ(copy.tls12Only, 1);
  copy.Reset();
  EXPECT_EQ(copy.id, 0);
  EXPECT_EQ(copy.description, "");
  EXPECT_EQ(copy.tls12Only, 0);
}

}  // namespace

#pragma once

#include <gtest/gtest.h>

#include <string>

#include "records/CSUser.h"

namespace kest::test {

// A user with every stored field set to a value that differs from its default and from the other
// fields. `name` must be storable where the user goes (the configuration file holds Latin-1 only).
inline CSUser SampleUser(int32_t id, int32_t domainId, const std::string& name) {
  CSUser user;
  int32_t n = 1000;
  for (const CSUser::NumberField& f : CSUser::NumberFields()) user.*(f.field) = n++;
  int64_t wide = -5'000'000'123;
  for (const CSUser::Int64Field& f : CSUser::Int64Fields()) user.*(f.field) = (wide = -wide * 3 + 1);
  uint32_t unsignedValue = 4'000'000'000u;
  for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) user.*(f.field) = unsignedValue++;
  for (const CSUser::TextField& f : CSUser::TextFields()) {
    user.*(f.field) = std::string("/srv/") + f.name + "; x=y \"q\" \xC3\xA9";
  }
  user.id = id;
  user.domainId = domainId;
  user.name = name;
  user.password = "Pa$$;w=rd \xC3\xBC";
  user.SetOtpAddress("otp@example.org");
  user.SetOtpCode("Ab3!xY");
  (void)user.SetPermission("/srv/home/", "RWAD-LCRI");
  (void)user.SetPermission("/srv/home/in/", "RW---L--I");
  (void)user.SetPermission("/srv/pub/", "R----L--I");
  user.addressRules.AddEntry("192.168.1.0/24,1");
  user.addressRules.AddEntry("10.0.0.*,0");
  return user;
}

// Every stored field, the lists and the one-time-code texts are equal.
inline void ExpectSameUser(const CSUser& actual, const CSUser& expected) {
  for (const CSUser::NumberField& f : CSUser::NumberFields()) EXPECT_EQ(actual.*(f.field), expected.*(f.field)) << f.name;
  for (const CSUser::Int64Field& f : CSUser::Int64Fields()) EXPECT_EQ(actual.*(f.field), expected.*(f.field)) << f.name;
  for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) {
    EXPECT_EQ(actual.*(f.field), expected.*(f.field)) << f.name;
  }
  for (const CSUser::TextField& f : CSUser::TextFields()) EXPECT_EQ(actual.*(f.field), expected.*(f.field)) << f.name;
  EXPECT_EQ(actual.password, expected.password);
  EXPECT_EQ(actual.otpAddress, expected.otpAddress);
  EXPECT_EQ(actual.otpCode, expected.otpCode);
  EXPECT_EQ(actual.Permissions(), expected.Permissions());
  ASSERT_EQ(actual.addressRules.EntryCount(), expected.addressRules.EntryCount());
  for (int i = 0; i < actual.addressRules.EntryCount(); ++i) {
    EXPECT_EQ(*actual.addressRules.EntryText(i), *expected.addressRules.EntryText(i));
  }
}

}  // namespace kest::test

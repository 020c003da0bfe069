/*
 * Pins down the string list's contract: entries hold up to three texts plus an optional extra, or
 * one narrow text instead. Lookups return pointers into the list, with null for an absent text or
 * position. Copies own their texts, and a pointer stays good while other entries are added or
 * removed.
 */
#include "platform/CUT_StringList.h"

#include <gtest/gtest.h>

namespace {

// Entry 0 has one text and entry 1 has three; the tests rely on these positions.
CUT_StringList TwoEntries() {
  CUT_StringList list;
  list.AddEntry("a");
  list.AddEntry("b", "c", "d");
  return list;
}

TEST(CUT_StringListTest, EmptyListHasNoEntries) {
  CUT_StringList list;
  EXPECT_EQ(list.EntryCount(), 0);
  EXPECT_EQ(list.EntryText(0), nullptr);
  EXPECT_EQ(list.EntryExtra(0), nullptr);
  EXPECT_FALSE(list.RemoveEntry(0));
}

TEST(CUT_StringListTest, PositionsOutsideTheListAreRefused) {
  CUT_StringList list = TwoEntries();
  // With two entries, 2 is the first position past the end and -1 the nearest one before the
  // start.
  for (int index : {-1, 2, 5, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list.EntryText(index), nullptr);
    EXPECT_EQ(list.NarrowEntryText(index), nullptr);
    EXPECT_EQ(list.EntryExtra(index), nullptr);
    // The list's address serves only as a recognisable non-null marker and is not read through.
    // All three outputs share it, so a write to any would show.
    const std::string* out = reinterpret_cast<const std::string*>(&list);  // must stay untouched
    const std::string* before = out;
    EXPECT_FALSE(list.GetEntry(index, &out, &out, &out));
    EXPECT_EQ(out, before);
    EXPECT_FALSE(list.SetEntryExtra(index, "x"));
    EXPECT_FALSE(list.RemoveEntry(index));
  }
  EXPECT_EQ(list.EntryCount(), 2);
  EXPECT_EQ(*list.EntryText(1), "b");
}

TEST(CUT_StringListTest, GetEntryGivesTheThreeTextsAndExtraIsSetLater) {
  CUT_StringList list = TwoEntries();
  const std::string *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
  ASSERT_TRUE(list.GetEntry(1, &t1, &t2, &t3));
  EXPECT_EQ(*t1, "b");
  EXPECT_EQ(*t2, "c");
  EXPECT_EQ(*t3, "d");
  ASSERT_TRUE(list.GetEntry(0, &t1, &t2, &t3));
  EXPECT_EQ(*t1, "a");
  // t2 and t3 still pointed at "c" and "d" from the call before, so null here proves that absent
  // texts are written, not skipped.
  EXPECT_EQ(t2, nullptr);
  EXPECT_EQ(t3, nullptr);

  EXPECT_EQ(list.EntryExtra(1), nullptr);
  EXPECT_TRUE(list.SetEntryExtra(1, "extra"));
  EXPECT_EQ(*list.EntryExtra(1), "extra");
  // nullopt removes the extra, so the lookup is null again and not an empty text.
  EXPECT_TRUE(list.SetEntryExtra(1, std::nullopt));
  EXPECT_EQ(list.EntryExtra(1), nullptr);
}

TEST(CUT_StringListTest, NarrowEntriesHoldNoTexts) {
  CUT_StringList list;
  list.AddNarrowEntry("Content-Type: text/plain");
  list.AddEntry("wide");
  EXPECT_EQ(list.EntryText(0), nullptr);
  EXPECT_EQ(*list.NarrowEntryText(0), "Content-Type: text/plain");
  EXPECT_EQ(list.NarrowEntryText(1), nullptr);
  EXPECT_EQ(*list.EntryText(1), "wide");
}

TEST(CUT_StringListTest, CopiesKeepWholeEntries) {
  CUT_StringList list = TwoEntries();
  list.AddNarrowEntry("n");
  ASSERT_TRUE(list.SetEntryExtra(1, "x"));

  CUT_StringList copied(list);
  CUT_StringList assigned;
  // This entry must vanish: a count of 4 below would mean that Assign had appended.
  assigned.AddEntry("old");
  assigned.Assign(list);
  for (const CUT_StringList* copy : {&copied, &assigned}) {
    ASSERT_EQ(copy->EntryCount(), 3);
    const std::string *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    ASSERT_TRUE(copy->GetEntry(1, &t1, &t2, &t3));
    EXPECT_EQ(*t1, "b");
    EXPECT_EQ(*t2, "c");
    EXPECT_EQ(*t3, "d");
    EXPECT_EQ(*copy->EntryExtra(1), "x");
    EXPECT_EQ(*copy->NarrowEntryText(2), "n");
    EXPECT_NE(copy->EntryText(1), list.EntryText(1));  // its own copy
  }
}

TEST(CUT_StringListTest, AssigningAListToItselfLeavesItUnchanged) {
  CUT_StringList list = TwoEntries();
  // Clearing the target before copying would empty the source as well.
  list.Assign(list);
  ASSERT_EQ(list.EntryCount(), 2);
  EXPECT_EQ(*list.EntryText(0), "a");
  EXPECT_EQ(*list.EntryText(1), "b");
}

TEST(CUT_StringListTest, TextsStayValidWhileOtherEntriesComeAndGo) {
  CUT_StringList list;
  list.AddEntry("first");
  const std::string* first = list.EntryText(0);
  // Growth to 101 entries and one removal, which leaves 100, must not move the first text; callers
  // may hold its pointer.
  for (int i = 0; i < 100; ++i) list.AddEntry("more");
  EXPECT_TRUE(list.RemoveEntry(50));
  EXPECT_EQ(list.EntryText(0), first);
  EXPECT_EQ(*first, "first");
  EXPECT_EQ(list.EntryCount(), 100);
  list.RemoveAll();
  EXPECT_EQ(list.EntryCount(), 0);
}

}  // namespace

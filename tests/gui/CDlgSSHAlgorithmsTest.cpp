/*
 * Checks the dialog that edits an SSH algorithm list stored as a string of letters, and the picker
 * that adds to it. A letter stands for a table row, counted from A for row 0, so "CH" means rows 2
 * and 7. The dialog turns the code into rows when it opens, changes the rows on add, delete and
 * clear, and writes the code back on OK. The picker is replaced by a callback that supplies rows,
 * and questions are answered by a scripted prompter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/model/CDlgSSHAlgorithmSelect.h"
#include "gui/model/CDlgSSHAlgorithms.h"
#include "tests/gui/ScriptedPrompter.h"

namespace {

struct ListCase {
  // The name becomes part of the generated test name, so it must be unique and hold only
  // characters gtest accepts there.
  const char* name;
  SshAlgorithmList list;
  std::string code;
  std::vector<int> shown;   // rows after opening
  std::vector<int> picked;  // rows "&Add" takes
  std::string stored;       // code after OK
};

// gtest finds this overload by argument-dependent lookup and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

class CDlgSSHAlgorithmsTest : public ::testing::TestWithParam<ListCase> {};

// The dialog holds the local code by reference, so the result is read from that variable after
// OnOK. The callback returns true, which stands for an accepted picker.
TEST_P(CDlgSSHAlgorithmsTest, OpensAddsAndStoresTheCode) {
  const ListCase& c = GetParam();
  ScriptedPrompter prompter;
  std::string code = c.code;
  CDlgSSHAlgorithms dialog(SshAlgorithmKindOf(c.list), prompter, code, [&](std::vector<int>& rows) {
    rows = c.picked;
    return true;
  });
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.Rows(), c.shown);
  dialog.OnAdd();
  dialog.OnOK();
  EXPECT_EQ(code, c.stored);
  EXPECT_TRUE(prompter.shown.empty());
}

// Row 0 is special for ciphers and key exchange while the list is empty: picking {0, 7} leaves the
// code empty and drops row 7 as well. With "H" already there, row 0 is added like any other and
// gives "HA". Host keys have no such row, so {0, 1} gives "AB". In "AL#KZ" only A and K fall
// within the 11 key exchange rows, 0 to 10; L would be row 11.
INSTANTIATE_TEST_SUITE_P(
    Codes, CDlgSSHAlgorithmsTest,
    ::testing::Values(
        ListCase{
            "AnyAndAes256KeepAnEmptyCipherCode", SshAlgorithmList::kCipher, "", {}, {0, 7}, ""},
        ListCase{"AnyKeepsOnlyAnEmptyCode", SshAlgorithmList::kCipher, "H", {7}, {0}, "HA"},
        ListCase{"HostKeysHaveNoAnyRow", SshAlgorithmList::kHostKey, "", {}, {0, 1}, "AB"},
        ListCase{
            "KexDropsLettersBeyondItsRows", SshAlgorithmList::kKex, "AL#KZ", {0, 10}, {}, "AK"},
        ListCase{"FirstKexRowKeepsAnEmptyCode", SshAlgorithmList::kKex, "", {}, {0, 3}, ""},
        ListCase{"MacsAppendInPickedOrder", SshAlgorithmList::kMac, "G", {6}, {1, 2}, "GBC"},
        ListCase{
            "ARowShownIsNotAddedAgain", SshAlgorithmList::kCipher, "CH", {2, 7}, {2, 5, 7}, "CHF"},
        ListCase{"LowerCaseLettersAreDropped", SshAlgorithmList::kMac, "ab", {}, {}, ""}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST(CDlgSSHAlgorithmsEditTest, DeleteRemovesTheSelectedEntriesAndClearAsksFirst) {
  ScriptedPrompter prompter;
  std::string code = "ABCDE";
  CDlgSSHAlgorithms dialog(SshAlgorithmKindOf(SshAlgorithmList::kCipher), prompter, code, {});
  dialog.OnInitDialog();
  // The rows are given in descending order, yet exactly B and D must go. Deleting one must not
  // shift the position of the other.
  dialog.Select({3, 1});
  dialog.OnDelete();
  EXPECT_EQ(dialog.Rows(), (std::vector<int>{0, 2, 4}));
  // The prompter answers No first, which must leave the three remaining rows alone; Yes then
  // empties the list, and OK stores an empty code.
  prompter.yesNo = {false};
  dialog.OnClear();
  EXPECT_EQ(dialog.Rows().size(), 3u) << "No keeps the list";
  EXPECT_EQ(prompter.shown, std::vector<std::string>{"Delete all ciphers?"});
  prompter.yesNo = {true};
  dialog.OnClear();
  dialog.OnOK();
  EXPECT_EQ(code, "");
}

TEST(CDlgSSHAlgorithmsEditTest, ACancelledPickerAddsNothing) {
  ScriptedPrompter prompter;
  std::string code = "B";
  CDlgSSHAlgorithms dialog(SshAlgorithmKindOf(SshAlgorithmList::kHostKey), prompter, code,
                           [](std::vector<int>& rows) {
                             // The callback fills in a row but reports a cancel, so the row must
                             // be ignored and "B" must not become "BA".
                             rows = {0};
                             return false;
                           });
  dialog.OnInitDialog();
  dialog.OnAdd();
  dialog.OnOK();
  EXPECT_EQ(code, "B");
}

TEST(CDlgSSHAlgorithmSelectTest, SelectTakesTheRowsInTableOrder) {
  CDlgSSHAlgorithmSelect picker(SshAlgorithmKindOf(SshAlgorithmList::kKex));
  // The table has rows 0 to 10, so 11 and -1 are dropped and the rest is put in ascending order.
  picker.OnSelect({7, 2, 11, -1, 0});
  EXPECT_EQ(picker.chosen, (std::vector<int>{0, 2, 7}));
}

TEST(SshAlgorithmKindsTest, TheListsShowTheRowsOfTheServersTables) {
  // The row count also bounds the letters a code may use: 11 rows allow A to K, 16 allow A to P.
  const std::pair<SshAlgorithmList, size_t> sizes[] = {{SshAlgorithmList::kKex, 11},
                                                       {SshAlgorithmList::kHostKey, 7},
                                                       {SshAlgorithmList::kCipher, 16},
                                                       {SshAlgorithmList::kMac, 7}};
  for (const auto& [list, rows] : sizes) EXPECT_EQ(SshAlgorithmKindOf(list).table().size(), rows);
  // The trailing space is part of the display name.
  EXPECT_STREQ(SshAlgorithmKindOf(SshAlgorithmList::kKex).table()[1].displayName, "DH group 14 ");
}

}  // namespace

/*
 * Checks the list of virtual paths, held as strings of the form name,path,mapped path, and the
 * validation of a single entry. VirtualDialog owns the strings and replaces the entry dialog by a
 * callback that copies a prepared answer and runs its OnOK. The model parses the strings in
 * OnInitDialog, changes its rows through OnAdd and OnEdit, and writes them back on OnOK, so the
 * tests compare the strings after that call.
 */
#include "gui/model/CDlgVirtual.h"

#include <gtest/gtest.h>

#include "tests/gui/ScriptedPrompter.h"

namespace {

// The virtual paths dialog with an entry dialog that answers with `answer` (nullopt: Cancel).
struct VirtualDialog {
  explicit VirtualDialog(std::vector<std::string> initial) : entries(std::move(initial)) {
    dialog.OnInitDialog();
  }

  // Declared before dialog because dialog is initialised with them, and members are built in this
  // order. The callback also captures this, so the object must stay where it was built.
  ScriptedPrompter prompter;
  std::vector<std::string> entries;
  std::optional<CDlgVirtSettings> answer;
  CDlgVirtual dialog{prompter, entries, [this](CDlgVirtSettings& entry) {
                       if (!answer) return false;
                       entry = *answer;
                       return entry.OnOK(prompter);
                     }};
};

TEST(CDlgVirtualTest, EntriesSplitAtTheFirstTwoCommas) {
  // The third part keeps its own comma, as in "/a,b/". Entries with fewer than two commas get no
  // row and are gone after OK.
  VirtualDialog v({"pub,/srv/pub/,/pub/", "docs,/srv/docs/,/a,b/", "broken,nocomma", ""});
  ASSERT_EQ(v.dialog.Rows().size(), 2u);
  EXPECT_EQ(v.dialog.Rows()[1].mapped, "/a,b/");
  v.dialog.OnOK();
  EXPECT_EQ(v.entries, (std::vector<std::string>{"pub,/srv/pub/,/pub/", "docs,/srv/docs/,/a,b/"}));
}

TEST(CDlgVirtualTest, TheTwoHundredthPathIsRefused) {
  std::vector<std::string> entries;
  // 198 entries plus the first OnAdd make 199, the most the list takes; the second OnAdd is
  // refused.
  for (int i = 0; i < 198; ++i)
    entries.push_back("v" + std::to_string(i) + ",/srv/" + std::to_string(i) + "/,/m/");
  VirtualDialog v(entries);
  v.answer = CDlgVirtSettings{"last", "/srv/last", "/last"};
  v.dialog.OnAdd();
  EXPECT_TRUE(v.prompter.shown.empty());
  v.dialog.OnAdd();
  EXPECT_EQ(v.prompter.shown, std::vector<std::string>{"Max virtual paths reached"});
  v.dialog.OnOK();
  ASSERT_EQ(v.entries.size(), 199u);
  // The missing trailing slashes were added to both paths.
  EXPECT_EQ(v.entries.back(), "last,/srv/last/,/last/");
}

TEST(CDlgVirtualTest, EditChangesTheSelectedRowEvenWhenNamesRepeat) {
  VirtualDialog v({"same,/srv/a/,/a/", "same,/srv/b/,/b/"});
  v.dialog.Select(1);
  v.answer = CDlgVirtSettings{"same", "/srv/c/", "/c/"};
  v.dialog.OnEdit();
  // From here the entry dialog cancels, so neither the edit of row 0 nor the add may change
  // anything.
  v.answer.reset();
  v.dialog.Select(0);
  v.dialog.OnEdit();
  v.dialog.OnAdd();
  v.dialog.OnOK();
  EXPECT_EQ(v.entries, (std::vector<std::string>{"same,/srv/a/,/a/", "same,/srv/c/,/c/"}));
}

TEST(CDlgVirtSettingsTest, OkRefusesWhatTheEntryCannotHold) {
  struct Case {
    CDlgVirtSettings entry;
    bool accepted;
  };
  // Commas are refused in the name and the path, where they would shift the split, but are allowed
  // in the mapped path, which comes last and may also be empty.
  for (const Case& c :
       {Case{{"", "/srv/", "/m/"}, false}, Case{{"n", "", "/m/"}, false},
        Case{{"a,b", "/srv/", "/m/"}, false}, Case{{"n", "/srv/a,b/", "/m/"}, false},
        Case{{"n", "/" + std::string(4090, 's'), "/m/"}, false},
        Case{{"n", "/srv/\xC4\x80/", "/m/"}, false}, Case{{"n", "/srv/", "/a,b/"}, true},
        Case{{"n", "/srv/", ""}, true}}) {
    ScriptedPrompter prompter;
    EXPECT_EQ(c.entry.OnOK(prompter), c.accepted) << c.entry.name << " " << c.entry.path;
    EXPECT_EQ(prompter.shown.size(), c.accepted ? 0u : 1u);
  }
}

}  // namespace

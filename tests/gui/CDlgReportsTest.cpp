/*
 * Runs the user report through its dialog and its model and compares the files it writes byte for
 * byte. Users are saved in a store or come from a database, domains and fields are selected, and a
 * run writes a file into the folder named by TMPDIR and hands its path to the opener. The openers
 * here only record that path, which is how the tests find the file to read back. Time zone and
 * TMPDIR are process-wide settings, so they are set before a report runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "DatabaseUsers.h"
#include "NotifyTestSupport.h"
#include "gui/model/CDlgReports.h"
#include "gui/widgets/CDlgReportsWidget.h"

namespace {

constexpr int32_t kJan31 = 1706695200;  // 2024-01-31 10:00:00 UTC

// Reports go to a temporary folder of the test; the opener keeps the paths it was given.
class ReportsTest : public WidgetTest {
protected:
  // The report prints times as dates, so the zone is pinned: 10:00 UTC on January 31 would be
  // January 30 in a zone more than ten hours behind. The temporary folder has to exist before a
  // report is run.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ::setenv("TMPDIR", temp_.c_str(), 1);
    std::filesystem::create_directories(temp_);
    WidgetTest::SetUp();
  }

  // The opener captures the fixture, so it must not be called after the test object is gone.
  CDlgReports::FileOpener Opener() {
    return [this](const std::string& path) { opened_.push_back(path); };
  }

  static std::string Bytes(const std::string& path) { return FileText(path); }

  // home_ belongs to a base class and is therefore constructed before this initialiser uses it.
  std::filesystem::path temp_ = home_.path() / "tmp";
  std::vector<std::string> opened_;
};

// Clearing first keeps the selection of an earlier case from adding to this one. An empty list of
// rows leaves nothing selected.
void Select(QTreeWidget* list, const std::vector<int>& rows) {
  list->clearSelection();
  for (const int row : rows) list->topLevelItem(row)->setSelected(true);
}

// anna has a creation time and three logins but no last login, while bob has only a last login.
// Between them the time columns show both a date and an unset 0.
TEST_F(ReportsTest, ReportBytesFollowTheSelection) {
  SaveTestUser(*store_, kDomain, 7, "anna", "pw", [](CSUser& user) {
    user.home = "/srv/a,b/";
    user.created = kJan31;
    user.loginCount = 3;
  });
  SaveTestUser(*store_, kDomain, 8, "bob \"the\" builder", "pw", [](CSUser& user) {
    user.home = "/srv/bob/";
    user.lastLogin = kJan31;
  });
  ASSERT_TRUE(store_->SaveConfig());
  const std::string bom = "\xEF\xBB\xBF";
  struct Row {
    const char* what;
    std::vector<int> domains;
    // Rows are selected in the order given, but columns come out in list order: {4, 3, 2} prints
    // creation time, last login, login count. For anna that is "January 31 2024, ,3". A time of 0
    // becomes a space, while a login count of 0 stays "0".
    std::vector<int> fields;
    std::string bytes;
  } rows[] = {
      {"no domain: the byte order mark alone", {}, {0, 1}, bom},
      {"no field: an empty line per user", {0}, {}, bom + "\r\n\r\n"},
      {"a comma or a quote is quoted",
       {0},
       {0, 1},
       bom + "anna,\"/srv/a,b/\"\r\n\"bob \"\"the\"\" builder\",/srv/bob/\r\n"},
      {"fields in list order, times as dates, 0 as a space",
       {0},
       {4, 3, 2},
       bom + "January 31 2024, ,3\r\n ,January 31 2024,0\r\n"},
  };
  // One dialog serves all the cases, so the recorded paths and both selections are set anew in
  // each pass.
  CDlgReportsWidget dialog(*store_, prompter_, Opener());
  dialog.show();
  ASSERT_EQ(Control<QTreeWidget>(&dialog, 3107)->topLevelItemCount(), 1);
  EXPECT_EQ(Control<QTreeWidget>(&dialog, 3107)->topLevelItem(0)->text(0), "main");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    opened_.clear();
    Select(Control<QTreeWidget>(&dialog, 3107), row.domains);
    Select(Control<QTreeWidget>(&dialog, 3103), row.fields);
    Control<QPushButton>(&dialog, 3104)->click();
    // A file is written and opened even when no domain is selected; it then holds just the three
    // bytes of the mark.
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(Bytes(opened_[0]), row.bytes);
  }
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(ReportsTest, EachReportIsANewPrivateFileInTheTemporaryFolder) {
  CDlgReports model(*store_, prompter_, Opener());
  model.OnInitDialog();
  model.OnRun();
  model.OnRun();
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_NE(opened_[0], opened_[1]);
  for (const std::filesystem::path file : opened_) {
    EXPECT_EQ(file.parent_path(), temp_);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(file.filename().string().rfind("TXT", 0), 0u);
    EXPECT_EQ(file.extension(), ".TXT");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 means read and write for
    // the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(ReportsTest, AFileThatCannotBeMadeSaysWhy) {
  ::setenv("TMPDIR", (home_.path() / "missing").c_str(), 1);
  // TMPDIR now names a folder that was not created, so making the file fails. The message must
  // carry the folder and the system's reason, and the opener must not be called.
  CDlgReports model(*store_, prompter_, Opener());
  model.OnInitDialog();
  model.OnRun();
  EXPECT_TRUE(opened_.empty());
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0], "The report file could not be created in " +
                                    (home_.path() / "missing").string() +
                                    ": No such file or directory");
}

using DatabaseReportTest = DatabaseUsersTest;

TEST_F(DatabaseReportTest, ReportsTheUsersOfTheDatabase) {
  std::vector<std::string> opened;
  const std::filesystem::path temp = home_.path();
  ::setenv("TMPDIR", temp.c_str(), 1);
  CDlgReports model(*store_, prompter_, [&](const std::string& path) { opened.push_back(path); });
  model.OnInitDialog();
  model.SelectDomains({0});
  model.SelectFields({0});
  // "zoe" comes before "Anna", so the users are not sorted by name. ReportText leaves out the byte
  // order mark, which appears only in the file.
  EXPECT_EQ(model.ReportText(), "zoe\r\nAnna\r\n");
  model.OnRun();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(FileText(opened[0]), "\xEF\xBB\xBFzoe\r\nAnna\r\n");
}

}  // namespace

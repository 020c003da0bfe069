/*
 * Clicks through the log file options and the per-domain log options as real widgets, finding each
 * control by its number. Button 1 is OK and button 2 is Cancel. Some tests build a widget on a
 * model and read the model back; others call a Run function that opens the dialog itself, so the
 * clicks must be registered with OnNextModal beforehand. The values are then checked in the model,
 * in the domain record or in a newly opened store.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <vector>

#include "NotifyTestSupport.h"
#include "gui/widgets/CDlgLogOptWidget.h"
#include "gui/widgets/CDlgLoggingWidget.h"
#include "records/CSDomain.h"
#include "store/MachineRegistry.h"

namespace {

using LoggingTest = WidgetTest;

// Control numbers of the boxes that "log all" enables and disables as one group. Box 1390 is among
// them and is also one of the command boxes that "Command details" depends on.
constexpr int kEventBoxes[] = {1384, 1385, 1386, 1387, 1388, 1389, 1390, 1391};

// Boxes 1347, 1349 and 1372 stand for periods 1, 2 and 3. Clearing the checked box leaves none
// checked but does not reset the number: stored 2, click 1349, and the model still holds 2 after
// OK.
TEST_F(LoggingTest, PeriodBoxesAreRadiosThatCanBeClearedKeepingThePeriod) {
  struct Row {
    const char* what;
    int32_t stored;
    std::vector<int> clicks;
    std::vector<bool> boxes;
    int32_t period;
  } rows[] = {
      {"the stored period is checked", 2, {}, {false, true, false}, 2},
      {"another box clears the others", 2, {1372}, {false, false, true}, 3},
      {"two clicks", 0, {1372, 1347}, {true, false, false}, 1},
      {"a checked box cleared keeps its period", 2, {1349}, {false, false, false}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The dialog writes the chosen period into this model, which is read after OK, so the model is
    // declared first and outlives the dialog.
    CDlgLogging model(CDlgLogging::kMaxSystemTemplateChars);
    model.period = row.stored;
    CDlgLoggingWidget dialog(model, prompter_);
    dialog.show();
    for (const int id : row.clicks) Control<QCheckBox>(&dialog, id)->click();
    EXPECT_EQ(Checked(&dialog, {1347, 1349, 1372}), row.boxes);
    Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(model.period, row.period);
  }
}

TEST_F(LoggingTest, AnEmptyTemplateIsProposedInTheDataFolder) {
  for (const bool offered : {false, true}) {
    CDlgLogging model(CDlgLogOpt::kMaxFileChars);
    // Decides whether the per-user box 3100 is visible; the proposed file name is the same either
    // way.
    model.offerPerUser = offered;
    CDlgLoggingWidget dialog(model, prompter_);
    dialog.show();
    EXPECT_EQ(Control<QLineEdit>(&dialog, 1345)->text().toStdString(),
              (home_.path() / "%Y%m%d.log").string());
    EXPECT_EQ(Control<QCheckBox>(&dialog, 3100)->isVisible(), offered);
  }
}

TEST_F(LoggingTest, SystemLogOptionsAreSavedWithTheReloadSignal) {
  (void)WriteMachineDword("Global", "dbr", 0);
  // The handler is registered before RunSystemLogOptions because that call returns after the
  // dialog has ended. One handler covers both a refused and an accepted OK, since the refusal
  // leaves the dialog open.
  OnNextModal("CDlgLogging", [](QWidget* dialog) {
    QLineEdit* file = dialog->findChild<QLineEdit*>("c1345");
    // The euro sign is U+20AC, above the U+00FF limit of the configuration file, so the first OK
    // must fail. The two boxes clicked next keep their state and are saved by the second OK.
    file->setText(QString::fromUtf8("/var/log/kest/\u20AC.log"));
    dialog->findChild<QCheckBox*>("c1372")->click();
    dialog->findChild<QCheckBox*>("c1664")->click();
    dialog->findChild<QPushButton*>("c1")->click();
    EXPECT_TRUE(dialog->isVisible()) << "a template the file cannot keep is refused";
    file->setText("/var/log/kest/%Y%m%d%H.log");
    dialog->findChild<QPushButton*>("c1")->click();
  });
  EXPECT_TRUE(RunSystemLogOptions(nullptr, *store_, prompter_));
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_NE(prompter_.shown[0].find("\"Log filename (include path)\""), std::string::npos);
  // The value was set to 0 before the dialog ran, so 1 here shows that OK raised the signal. The
  // second half resets it and expects Cancel to leave it at 0.
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
  auto reader = OpenStore();
  EXPECT_EQ(reader->ReadInt("Global", "Logo", 0), 3);
  EXPECT_EQ(reader->ReadString("Global", "Logos"), "/var/log/kest/%Y%m%d%H.log");
  EXPECT_EQ(reader->ReadInt("Global", "LogNoGMT", 0), 1);

  (void)WriteMachineDword("Global", "dbr", 0);
  OnNextModal("CDlgLogging", [](QWidget* dialog) {
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("c1372")->isChecked()) << "shows what is stored";
    // This would change the period from 3 to 1. Cancel follows, so the stored value must still be
    // 3.
    dialog->findChild<QCheckBox*>("c1347")->click();
    dialog->findChild<QPushButton*>("c2")->click();
  });
  EXPECT_FALSE(RunSystemLogOptions(nullptr, *store_, prompter_));
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
  EXPECT_EQ(OpenStore()->ReadInt("Global", "Logo", 0), 3);
}

// The enabled and checked states of the event boxes and of "Command details".
struct LogOptState {
  bool eventsEnabled;
  bool detailsEnabled;
  bool detailsChecked;
  // EXPECT_EQ needs this operator; the defaulted form compares the three flags in turn.
  bool operator==(const LogOptState&) const = default;
};

// Reads the live widgets. The events flag is true when every event box is enabled, so a single
// disabled box turns it false.
LogOptState StateOf(QWidget* dialog) {
  bool events = true;
  for (const int id : kEventBoxes)
    events = events && dialog->findChild<QCheckBox*>(ControlName(id))->isEnabled();
  QCheckBox* details = dialog->findChild<QCheckBox*>("c1394");
  return {events, details->isEnabled(), details->isChecked()};
}

// Pins two details that are easy to break. "Log all" disables "Command details" without unchecking
// it when a command box is set. Details stored with neither commands nor responses are cleared on
// opening but stay enabled, whereas unchecking the last command box by hand clears and disables
// them.
TEST_F(LoggingTest, LogOptEnablesTheBoxesByLogAllAndTheCommandBoxes) {
  struct Row {
    const char* what;
    // Sets just the fields a row is about; the others keep the defaults of a new CSDomain.
    std::function<void(CSDomain&)> stored;
    std::vector<int> clicks;
    LogOptState state;
  } rows[] = {
      {"log all disables the events and details",
       [](CSDomain& d) { d.logAll = d.logCommands = d.logCommandDetails = 1; },
       {},
       {false, false, true}},
      {"details without commands or responses are cleared; log all off enables them",
       [](CSDomain& d) { d.logCommandDetails = 1; },
       {},
       {true, true, false}},
      {"responses alone enable details",
       [](CSDomain& d) { d.logReplies = d.logCommandDetails = 1; },
       {},
       {true, true, true}},
      {"unchecking the last command box clears details",
       [](CSDomain& d) { d.logCommands = d.logCommandDetails = 1; },
       {1390},
       {true, false, false}},
      {"checking log all", [](CSDomain& d) { d.logCommands = 1; }, {1471}, {false, false, false}},
      {"unchecking log all enables every box again",
       [](CSDomain& d) { d.logAll = 1; },
       {1471},
       {true, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CSDomain domain;
    row.stored(domain);
    CDlgLogOpt model;
    model.Load(domain);
    CDlgLogOptWidget dialog(model, prompter_);
    dialog.show();
    for (const int id : row.clicks) Control<QCheckBox>(&dialog, id)->click();
    EXPECT_EQ(StateOf(&dialog), row.state);
  }
}

TEST_F(LoggingTest, LogOptCopiesTheDomainValuesAndItsMoreOptions) {
  CSDomain domain;
  domain.logFolder = "/srv/logs/%Y.log";
  domain.localLogTime = 1;
  domain.logUploads = 1;
  OnNextModal("CDlgLogOpt", [](QWidget* logOpt) {
    EXPECT_TRUE(logOpt->findChild<QCheckBox*>("c1385")->isChecked());
    logOpt->findChild<QCheckBox*>("c1393")->click();
    logOpt->findChild<QCheckBox*>("c1389")->click();
    // Registered inside the outer handler, before the click on 1392 that opens the inner dialog.
    // The outer OK comes after that click, so it takes over what the inner dialog accepted.
    OnNextModal("CDlgLogging", [](QWidget* more) {
      EXPECT_TRUE(more->findChild<QCheckBox*>("c3100")->isVisible()) << "per-user logs offered";
      EXPECT_EQ(more->findChild<QLineEdit*>("c1345")->text(), "/srv/logs/%Y.log");
      QLineEdit* file = more->findChild<QLineEdit*>("c1345");
      // Tests both sides of the limit: kMaxFileChars + 1 characters are refused with one message,
      // exactly kMaxFileChars are accepted and stored whole.
      file->setText(QString(CDlgLogOpt::kMaxFileChars + 1, 'x'));
      more->findChild<QPushButton*>("c1")->click();
      EXPECT_TRUE(more->isVisible()) << "a name longer than the record keeps is refused, not cut";
      file->setText(QString(CDlgLogOpt::kMaxFileChars, 'x'));
      more->findChild<QCheckBox*>("c1349")->click();
      more->findChild<QCheckBox*>("c1664")->click();
      more->findChild<QCheckBox*>("c3100")->click();
      more->findChild<QPushButton*>("c1")->click();
    });
    logOpt->findChild<QPushButton*>("c1392")->click();
    logOpt->findChild<QPushButton*>("c1")->click();
  });
  ASSERT_TRUE(RunCDlgLogOpt(nullptr, prompter_, domain));
  EXPECT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(domain.activityLogOn, 1);
  EXPECT_EQ(domain.logUploads, 1);
  EXPECT_EQ(domain.logDeletions, 1);
  EXPECT_EQ(domain.logRollOver, 2);
  EXPECT_EQ(domain.logFolder, std::string(CDlgLogOpt::kMaxFileChars, 'x'));
  // The domain started with 1 here, and the click on 1664 in the inner dialog turned it off.
  EXPECT_EQ(domain.localLogTime, 0);
  EXPECT_EQ(domain.perUserLog, 1);

  OnNextModal("CDlgLogOpt", [](QWidget* logOpt) {
    logOpt->findChild<QCheckBox*>("c1393")->click();
    logOpt->findChild<QPushButton*>("c2")->click();
  });
  EXPECT_FALSE(RunCDlgLogOpt(nullptr, prompter_, domain));
  EXPECT_EQ(domain.activityLogOn, 1) << "Cancel leaves the domain as it was";
}

}  // namespace

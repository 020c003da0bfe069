// The main window offscreen, found by control names in a fresh KEST_HOME: its own rules, the
// servers started and stopped in this process through its buttons, and the program's GUI mode.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Artefacts.h"
#include "app/admin/CUService.h"
#include "app/admin/InstanceBus.h"
#include "app/service/CserverApp.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/CserverDlgWidget.h"
#include "gui/widgets/MainWindowDialogs.h"
#include "gui/widgets/QtText.h"
#include "platform/GuiLeakSuppressions.h"
#include "tests/gui/ScriptedPrompter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace std::chrono_literals;
using kest::test::ChildProcess;
namespace app = kest::test::app;

// Used on both sides: fed to the -adduser run as standard input and then typed by the FTP clients.
const std::string kPassword = "anna-secret";

// Cuts the window's waiting times to a few milliseconds or nothing, so that starting and stopping
// servers does not slow the tests.
MainWindowTimes FastTimes() {
  MainWindowTimes times;
  times.passSteps = 10;
  times.watchSlice = 10ms;
  times.watchSteps = 10;
  times.domainPause = 10ms;
  times.stopPause = 0ms;
  times.serviceButtonPause = 0ms;
  return times;
}

// Runs the window's queued calls until `done` or the time is up.
bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  // The steady clock is not moved by changes of the system time. The condition is tested before
  // the deadline, so one that already holds succeeds even with no time left.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Handles pending events for at most 20 ms and then looks at the condition again. The window's
    // updates are queued calls, so without this they would not arrive while the test waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs the main window inside the test process on a fresh home folder. Open writes a site with one
// user and then shows the window; OpenWindow alone shows a new window on whatever is stored, which
// is how tests check what a restart reads. The order of the members matters, as they are destroyed
// from the last to the first.
class CserverDlgTest : public ::testing::Test {
protected:
  CserverDlgTest() { app::ShortenServiceWaits(); }

  // Removes the window while the server object, the prompter and the application are all still
  // there.
  void TearDown() override { window_.reset(); }

  // The site with domain "example" (FTP on a free port) and its user anna, and the window on it.
  void Open(MainWindowDialogs dialogs = {}) {
    domain_ = app::MakeDomain(1, "example", home_.path() / "example");
    domain_.ftpPort = kest::test::ReservedPort();
    // The site must be on disk before -adduser runs, since that is a separate run of the program
    // which finds the domain there. The window comes last and so reads both.
    app::WriteSite({domain_});
    ASSERT_EQ(app::RunServer({"-adduser", "example", "anna", "-"}, kPassword + "\n").status, 0);
    OpenWindow(std::move(dialogs));
  }

  void OpenWindow(MainWindowDialogs dialogs = {}) {
    // The old window refers to the server object that the next line replaces, so it has to go
    // first.
    window_.reset();
    server_ = std::make_unique<CserverApp>(CommandLine{});
    server_->OpenSite();
    window_ = std::make_unique<CserverDlgWidget>(*server_, prompter_, std::move(dialogs), false,
                                                 FastTimes());
    window_->show();
    // Lets the events queued by showing the window run before a test looks at its controls.
    QCoreApplication::processEvents();
  }

  template <class T>
  T* Control(int id) const {
    T* control = window_->findChild<T*>(ControlName(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }

  std::string LogView() const { return FromQ(Control<QPlainTextEdit>(1093)->toPlainText()); }

  // Queues a log line as the core does and shows it.
  void Log(long domain, const std::string& text, bool raw = false) {
    window_->OnLogLine(domain, text, raw);
    QCoreApplication::processEvents();
  }

  // QApplication keeps references to argc and argv, so they must live as long as it does. That is
  // why they are members declared before it rather than locals.
  int argc_ = 1;
  char name_[24] = "gui_main_window_tests";
  char* argv_[2] = {name_, nullptr};
  // Declared before the window, and so destroyed after it: widgets must not outlive the
  // application object.
  QApplication qt_{argc_, argv_};
  kest::test::TempHome home_;
  ScriptedPrompter prompter_;
  app::TestDomain domain_;
  std::unique_ptr<CserverApp> server_;
  std::unique_ptr<CserverDlgWidget> window_;
};

TEST_F(CserverDlgTest, ControlsColumnsEscapeAndLayout) {
  Open();
  EXPECT_EQ(window_->objectName(), "CserverDlg");
  EXPECT_EQ(window_->windowTitle(), "Kest FTP Server");
  auto* list = Control<QTreeWidget>(1140);
  ASSERT_EQ(list->columnCount(), 6);
  const std::pair<const char*, int> columns[] = {{"Address", 120}, {"Domain", 100},
                                                 {"User", 80},     {"Connected", 80},
                                                 {"Action", 80},   {"Command", 160}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(list->headerItem()->text(i), columns[i].first);
    EXPECT_EQ(list->columnWidth(i), columns[i].second);
  }
  for (const int hidden : {1246, 1248})
    EXPECT_FALSE(Control<QLineEdit>(hidden)->isVisible()) << hidden;
  for (const int hidden : {1249, 1250})
    EXPECT_FALSE(Control<QLabel>(hidden)->isVisible()) << hidden;
  EXPECT_EQ(Control<QPushButton>(1092)->text(), "&Start");
  EXPECT_EQ(Control<QPushButton>(1251)->text(), "Start servi&ce");
  EXPECT_FALSE(Control<QComboBox>(1138)->isEnabled());

  // Escape closes an ordinary QDialog; the main window must stay open.
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());

  // Filling the boxes is no change: with an automatic service the box shows checked, and
  // closing stores no "Svc".
  ASSERT_EQ(server_->Service().Create(kServiceName, kServiceDisplayName, {"/bin/true"}, ""), 0);
  // A new window is needed because the box is filled when the window opens, and the service was
  // only just created.
  OpenWindow();
  EXPECT_TRUE(Control<QCheckBox>(1236)->isChecked());
  window_->OnQuit();
  // Read through a newly opened store, so the value is what was saved and not what the window
  // holds.
  EXPECT_EQ(app::OpenStore()->ReadString("Global", "Svc"), "");
  OpenWindow();

  // The log view takes the bottom third, less 20 pixels, of a large enough window.
  window_->resize(900, 600);
  QCoreApplication::processEvents();
  // With a window 600 pixels high this is 600 / 3 - 20 = 180.
  EXPECT_EQ(Control<QPlainTextEdit>(1093)->height(), window_->height() / 3 - 20);
}

TEST_F(CserverDlgTest, LogViewLineEndsTrimAndDatabaseLines) {
  Open();
  // The four lines cover the forms of a log entry. Domain 0 gets no number, others start with one
  // such as [#3] or [#-1], a raw line is added without any prefix, and a leading \x01 is not
  // shown.
  Log(0, "plain line");
  Log(3, "domain line");
  Log(0, "raw\n", true);
  // The text is split in two because a hex escape takes every hex digit that follows, and the "Da"
  // of "Database" would be read as part of it.
  Log(-1,
      "\x01"
      "Database error");
  const std::string text = LogView();
  EXPECT_NE(text.find("] plain line\n["), std::string::npos) << text;
  EXPECT_NE(text.find("[#3] ["), std::string::npos) << text;
  EXPECT_NE(text.find("domain line\nraw\n[#-1] ["), std::string::npos) << text;
  EXPECT_NE(text.find("] Database error\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a line that holds its line end gets none";

  // 31 raw lines of 1000 characters: the count passes 30000 and the first 10000 go.
  const size_t before = text.size();
  // Each line is 999 letters and its line end. The letter changes from line to line, so text cut
  // or joined in the wrong place would show in the comparison with the model.
  for (int i = 0; i < 31; ++i)
    Log(0, std::string(999, static_cast<char>('a' + i % 26)) + "\n", true);
  const std::string trimmed = LogView();
  // Exactly one cut: before + 31000 - 10000 is before + 21000, while a second cut would leave
  // before + 11000.
  EXPECT_EQ(trimmed.size(), before + 31000 - 10000);
  // The view is trimmed separately from the model's text, and both must end up with the same
  // characters.
  EXPECT_EQ(trimmed, window_->Model().LogText());
  EXPECT_EQ(trimmed.back(), '\n');
}

TEST_F(CserverDlgTest, RightClickWithoutASelectionOpensNoMenu) {
  Open();
  auto* list = Control<QTreeWidget>(1140);
  auto* menu = window_->findChild<QMenu*>("KickMenu");
  ASSERT_NE(menu, nullptr);
  ActivityRow row;
  row.address = "127.0.0.9";
  row.user = "anna";
  window_->OnActivityRows({row});
  // OnActivityRows only queues the rows; the list has them after the events have run.
  QCoreApplication::processEvents();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  // Emitting the signal directly stands in for a right click. The list has a row, but none is
  // selected.
  emit list->customContextMenuRequested(QPoint(5, 5));
  EXPECT_FALSE(menu->isVisible());

  list->topLevelItem(0)->setSelected(true);
  emit list->customContextMenuRequested(QPoint(5, 5));
  // The menu is already visible when the emit returns, so it is opened without blocking; a
  // blocking menu would hold the test here.
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  // A new list keeps the selected row selected.
  window_->OnActivityRows({row});
  QCoreApplication::processEvents();
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
}

TEST_F(CserverDlgTest, FirstRunBackupValuesAreWrittenOnce) {
  Open();
  // Opens the store anew for each value, so the checks see what was saved.
  const auto stored = [](const char* name) { return app::OpenStore()->ReadString("Global", name); };
  EXPECT_EQ(stored("bkcfg"), "1");
  EXPECT_EQ(stored("bkcfgcnt"), "30");
  // The stored time comes from the real clock, hence the tolerance of 60 seconds.
  EXPECT_NEAR(std::stol(stored("bkcfgdt")), static_cast<long>(std::time(nullptr)), 60);

  std::unique_ptr<CRegFuncSrvr> store = app::OpenStore();
  // Values that differ from the first-run ones. They must be saved before the second window opens,
  // which would otherwise find nothing to leave alone.
  ASSERT_TRUE(store->WriteString("Global", "bkcfgcnt", "7"));
  ASSERT_TRUE(store->WriteInt("Global", "bkcfgdt", 5));
  ASSERT_TRUE(store->SaveConfig());
  OpenWindow();
  EXPECT_EQ(stored("bkcfgcnt"), "7");
  EXPECT_EQ(stored("bkcfgdt"), "5");
}

TEST_F(CserverDlgTest, DialogButtonsAndMenuItemsRunTheirDialogOrAreDisabled) {
  QWidget* setupParent = nullptr;
  int aboutRuns = 0;
  MainWindowDialogs dialogs;
  // Only two of the dialog functions are set; the others stay empty, and the controls that would
  // run them must be disabled.
  dialogs.setup = [&](QWidget* parent) { setupParent = parent; };
  dialogs.about = [&](QWidget*) { ++aboutRuns; };
  Open(std::move(dialogs));
  EXPECT_FALSE(Control<QPushButton>(1137)->isEnabled());
  EXPECT_FALSE(Control<QToolButton>(3137)->isEnabled());
  auto* settingsItem = window_->findChild<QAction*>(ControlName(CserverDlg::kMenuGlobalSettings));
  ASSERT_NE(settingsItem, nullptr);
  EXPECT_FALSE(settingsItem->isEnabled());
  // Offscreen there is no tray, so no "Minimize to tray".
  EXPECT_EQ(window_->findChild<QAction*>(ControlName(CserverDlg::kMenuMinimizeToTray)), nullptr);

  QTest::mouseClick(Control<QPushButton>(1139), Qt::LeftButton);
  // The dialog function is given the main window as parent.
  EXPECT_EQ(setupParent, window_.get());
  auto* about = window_->findChild<QAction*>(ControlName(CserverDlg::kMenuAbout));
  ASSERT_NE(about, nullptr);
  about->trigger();
  EXPECT_EQ(aboutRuns, 1);
}

// The enabled-state of the visible buttons of the modal dialog on top, which is then cancelled.
std::vector<std::string> DisabledButtonsOfModal() {
  std::vector<std::string> disabled;
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  // A text instead of an empty list, because an empty list would pass as "no button is disabled".
  if (dialog == nullptr) return {"no dialog"};
  for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
    // isVisibleTo asks whether the button would show with its dialog, so buttons hidden on purpose
    // are not reported.
    if (!button->isEnabled() && button->isVisibleTo(dialog))
      disabled.push_back(FromQ(button->objectName()));
  }
  // Ends the modal dialog, so that the call which opened it returns to the test.
  dialog->reject();
  return disabled;
}

// The window's own launcher leaves no dialog out: the global settings offer the certificate list
// and folder, and Setup's domain dialog its certificate buttons.
TEST_F(CserverDlgTest, TheWindowsDialogsOpenTheirOwnDialogs) {
  Open();
  const MainWindowDialogs dialogs = MakeMainWindowDialogs(*server_, prompter_);
  for (const auto* run :
       {&dialogs.setup, &dialogs.accessRules, &dialogs.globalSettings, &dialogs.about})
    EXPECT_TRUE(static_cast<bool>(*run));
  EXPECT_TRUE(static_cast<bool>(dialogs.service));

  // The start value makes the test fail if the timer callback does not run.
  std::vector<std::string> disabled{"not run"};
  // The call below blocks in the dialog's own event loop, and that loop is what fires this timer.
  QTimer::singleShot(0, [&] { disabled = DisabledButtonsOfModal(); });
  dialogs.globalSettings(window_.get());
  EXPECT_EQ(disabled, std::vector<std::string>{});

  std::vector<std::string> domainDisabled{"not run"};
  QTimer::singleShot(0, [&] {
    auto* setup = QApplication::activeModalWidget();
    ASSERT_NE(setup, nullptr);
    // Set before the click further down, which blocks until the domain dialog has closed. The
    // timer then fires inside that dialog's loop and finds it as the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* domain = QApplication::activeModalWidget();
      ASSERT_NE(domain, nullptr);
      // Cleared only once the domain dialog is found, so "not run" remains if this point is not
      // reached.
      domainDisabled.clear();
      for (const int id : {1092, 1244, 1418, 1379}) {
        if (!domain->findChild<QPushButton*>(ControlName(id))->isEnabled())
          domainDisabled.push_back(std::to_string(id));
      }
      qobject_cast<QDialog*>(domain)->reject();
      // Setup is closed from a later event, after the domain dialog was told to close. The pointer
      // is captured by value because the outer callback may have returned by then.
      QTimer::singleShot(0, [setup] { qobject_cast<QDialog*>(setup)->reject(); });
    });
    setup->findChild<QPushButton*>(ControlName(1277))->click();
  });
  dialogs.setup(window_.get());
  EXPECT_EQ(domainDisabled, std::vector<std::string>{});
}

TEST_F(CserverDlgTest, StartShowsAnFtpSessionAndStopGoesBackToStart) {
  Open();
  auto* startStop = Control<QPushButton>(1092);
  auto* service = Control<QPushButton>(1251);
  QTest::mouseClick(startStop, Qt::LeftButton);
  // The click only begins the start; the button's text changes to "&Stop" once the window has
  // followed it through.
  ASSERT_TRUE(ProcessUntil([&] { return startStop->text() == "&Stop"; }))
      << FromQ(startStop->text());
  // While this window runs the servers itself, the service button is off and the domain box is on.
  EXPECT_FALSE(service->isEnabled());
  EXPECT_TRUE(Control<QComboBox>(1138)->isEnabled());

  // The client is a process of its own and logs in while the test handles events. It flushes its
  // message because output to a pipe is buffered, and then reads standard input, which keeps the
  // session open until CloseInput.
  ChildProcess client({"python3", "-c",
                       "import ftplib, sys\n"
                       "f = ftplib.FTP()\n"
                       "f.connect('127.0.0.1', " +
                           std::to_string(domain_.ftpPort) +
                           ")\n"
                           "f.login('anna', '" +
                           kPassword +
                           "')\n"
                           "f.pwd()\n"
                           "print('logged in', flush=True)\n"
                           "sys.stdin.read()\n"});
  ASSERT_TRUE(client.WaitForOutput("logged in", 20s)) << client.Errors();
  auto* list = Control<QTreeWidget>(1140);
  // Waits for one row with text in all six columns, since the row may appear before its last
  // column is filled.
  ASSERT_TRUE(ProcessUntil([&] {
    if (list->topLevelItemCount() != 1) return false;
    for (int column = 0; column < 6; ++column) {
      if (list->topLevelItem(0)->text(column).isEmpty()) return false;
    }
    return true;
  })) << list->topLevelItemCount();
  const QTreeWidgetItem* row = list->topLevelItem(0);
  EXPECT_EQ(row->text(0), "127.0.0.1");
  // The domain column shows the name with the port in brackets.
  EXPECT_EQ(row->text(1), QStringLiteral("example (%1)").arg(domain_.ftpPort));
  EXPECT_EQ(row->text(2), "anna");
  EXPECT_TRUE(ProcessUntil([&] { return Control<QLabel>(1595)->text() == "Connected - 1"; }));
  EXPECT_NE(LogView().find("example active"), std::string::npos) << LogView();

  // Stops the servers with the client still connected, so stopping must not wait for the client to
  // leave.
  QTest::mouseClick(startStop, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return startStop->text() == "&Start"; }));
  EXPECT_TRUE(service->isEnabled());
  // The end of input lets the script finish. It sends nothing more to the closed session, so its
  // exit code is 0.
  client.CloseInput();
  EXPECT_EQ(client.Wait(20s), 0);
}

TEST_F(CserverDlgTest, ShowRestoresAMinimizedWindow) {
  Open();
  window_->showMinimized();
  QCoreApplication::processEvents();
  // Called directly here; the broadcast that asks a running window to show itself is used in the
  // next test.
  window_->OnShowInstance();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(window_->isVisible());
}

// The program's GUI mode (offscreen): a broadcast quit stops the servers it runs and ends it.
TEST_F(CserverDlgTest, ABroadcastQuitEndsTheWindowAfterStoppingItsServers) {
  domain_ = app::MakeDomain(1, "example", home_.path() / "example");
  domain_.ftpPort = kest::test::ReservedPort();
  app::WriteSite({domain_});
  // The window runs in a child process this time and the fixture opens none, so it is the child
  // that must answer the broadcasts.
  ChildProcess gui({app::ServerProgram().string(), "-start"});
  // The port accepts connections only once the servers are up, which also tells that the child has
  // started.
  ASSERT_TRUE(app::WaitUntil([&] { return app::Connect(domain_.ftpPort).valid(); }, 20s))
      << gui.Errors();
  // A session held open through the quit, to hear what the server says before it goes. Its
  // greeting has to be read first, or it would be taken for the shutdown reply.
  const platform::UniqueFd client = app::Connect(domain_.ftpPort);
  ASSERT_EQ(app::ReadReply(client.get()).substr(0, 3), "220");
  // The result counts the instances reached. A show request must leave the program running, as the
  // quit after it still finds it.
  EXPECT_GE(InstanceBus::BroadcastFrom({}, InstanceMessage::kShow), 1);
  EXPECT_GE(InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit), 1);
  // The servers stop first: the session hears it.
  EXPECT_EQ(app::ReadReply(client.get()), "500 Shutting down...");
  EXPECT_EQ(gui.Wait(30s), 0) << gui.Errors();
  // After the exit nothing listens on the port any more.
  EXPECT_FALSE(app::Connect(domain_.ftpPort).valid());
}

TEST_F(CserverDlgTest, WithoutAReachableDisplayTheGuiModeSaysSoAndExitsOne) {
  const std::string server = app::ServerProgram().string();
  // A display that serves, but not a client without its cookie.
  const kest::test::XvfbDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // The first case removes both display variables and also QT_QPA_PLATFORM, which could name a
  // platform that needs no display. The second has a display that refuses the client. The two
  // messages must differ, so each case has its own text.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", server},
       "needs a display"},
      {display.RunRefused({server, "-start"}), "cannot be reached"},
  };
  for (const auto& [argv, said] : cases) {
    const kest::test::ProgramRun run = kest::test::RunProgram(argv, 30s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    // The early exit must not leave a leak report behind the message.
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
  }
}

TEST_F(CserverDlgTest, UnderXvfbStartShowsTheWindowWithACurlSessionAndSigtermEndsIt) {
  domain_ = app::MakeDomain(1, "example", home_.path() / "example");
  domain_.ftpPort = kest::test::ReservedPort();
  app::WriteSite({domain_});
  ASSERT_EQ(app::RunServer({"-adduser", "example", "anna", "-"}, kPassword + "\n").status, 0);
  const std::filesystem::path shot = ArtefactDraft("main-window");
  const kest::test::XvfbDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // The script gets the program, the port, the path for the picture and the login, and reports its
  // steps as lines that are checked below.
  ChildProcess run(
      display.Run({"sh", KEST_GUI_XVFB_SCRIPT, app::ServerProgram().string(),
                   std::to_string(domain_.ftpPort), shot.string(), "anna", kPassword}));
  ASSERT_EQ(run.Wait(90s), 0) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("screenshot 0"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("server exit 0"), std::string::npos) << run.Output() << run.Errors();
  // file_size throws if the file is missing, so this covers both an absent and an empty picture.
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
  // The draft is kept only after the run and the picture have passed the checks above.
  KeepArtefact(shot, "main-window");
  EXPECT_EQ(run.Errors().find("ERROR: LeakSanitizer"), std::string::npos) << run.Errors();
  // The server's own log shows that the session came from this machine and that anna was the user.
  EXPECT_NE(app::SystemLog().find("[127.0.0.1] [anna]"), std::string::npos) << app::SystemLog();
}

TEST_F(CserverDlgTest, UnderXvfbAFatalSignalOfTheWindowBringsUpTheCrashNotice) {
  domain_ = app::MakeDomain(1, "example", home_.path() / "example");
  domain_.ftpPort = kest::test::ReservedPort();
  app::WriteSite({domain_});
  const std::filesystem::path shot = ArtefactDraft("crash-notice");
  const kest::test::XvfbDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  ChildProcess run(
      display.Run({"sh", KEST_CRASH_XVFB_SCRIPT, app::ServerProgram().string(), shot.string()}));
  ASSERT_EQ(run.Wait(90s), 0) << run.Output() << run.Errors();
  // A shell reports a program ended by a signal as 128 plus its number: 128 + 11 = 139, a
  // segmentation fault.
  EXPECT_NE(run.Output().find("server exit 139"), std::string::npos) << run.Output();
  // The notice must appear, be pictured and end again, although the program it reports on has
  // died.
  EXPECT_NE(run.Output().find("notice shown"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("screenshot 0"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("notice ended"), std::string::npos) << run.Output();
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
  KeepArtefact(shot, "crash-notice");
  std::ifstream report(home_.path() / "coredump.log");
  // The extra parentheses around the first argument are needed; without them the line would
  // declare a function instead of a string.
  const std::string text((std::istreambuf_iterator<char>(report)),
                         std::istreambuf_iterator<char>());
  // The report names the same signal, 11, that the exit code above stands for.
  EXPECT_NE(text.find("caused an Access Violation (signal 11)"), std::string::npos)
      << text.substr(0, 300);
}

}  // namespace

// The restart options and the crash countdown, stepped by hand with a fake reboot and launcher,
// the crash notice queued from another thread, and the quit broadcast reaching a second instance.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "WidgetTestSupport.h"
#include "app/admin/CUService.h"
#include "gui/model/SystemActions.h"
#include "gui/widgets/CDlgServerDumpNotice.h"
#include "gui/widgets/CDlgServerDumpWidget.h"
#include "gui/widgets/CDlgServerRestartWidget.h"
#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"

namespace {

using std::chrono::milliseconds;

// Records what the countdown asks for; no program starts and the machine stays up.
class FakeActions final : public SystemActions {
public:
  // Returns 0, the value the last test expects from the real StartProgram on success, so the
  // countdown goes on as if the program had started.
  int StartProgram(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return 0;
  }
  // An empty rebootFailure stands for an accepted reboot. A text stands for a refusal, and the
  // "reboot refused" case expects that text to be shown to the user unchanged.
  std::string Reboot() override {
    ++reboots;
    return rebootFailure;
  }
  // The number of other instances that got the message, as with the real broadcast, which returns
  // 1 in the last test.
  int BroadcastQuit() override {
    ++broadcasts;
    return reached;
  }
  void EndInstance() override { ++ended; }

  std::vector<std::vector<std::string>> started;
  int reboots = 0;
  int broadcasts = 0;
  int ended = 0;
  int reached = 0;
  std::string rebootFailure;
};

// Keeps the captions too.
class CaptionPrompter final : public ScriptedPrompter {
public:
  // Forwards to the base first so that shown still fills. A test that clears shown must clear
  // captions as well, or the two lists no longer match up.
  void Message(std::string_view text, std::string_view caption) override {
    ScriptedPrompter::Message(text, caption);
    captions.emplace_back(caption);
  }
  std::vector<std::string> captions;
};

// Runs `act` on the next modal dialog once it is up.
void WhenModal(const std::function<void(QWidget*)>& act) {
  // The timer fires inside the modal dialog's own event loop, so this has to be armed before the
  // call that opens the dialog. The callback is captured by copy because it outlives this
  // function's return.
  QTimer::singleShot(10, [act] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      act(modal);
    } else {
      // No modal window is up yet, so try again in another 10 ms. Nothing here limits the number
      // of tries.
      WhenModal(act);
    }
  });
}

class CDlgServerDumpTest : public WidgetTest {
protected:
  // The base set-up runs first because the service layer is built over *store_.
  void SetUp() override {
    WidgetTest::SetUp();
    service_ = std::make_unique<CUService>(prompter_, *store_);
  }

  // Mode 1 reboots the machine, mode 2 restarts the program or the service. The value is saved to
  // disk as well as set. A failed ASSERT leaves just this helper, not the test that called it.
  void SetMode(int mode) {
    ASSERT_TRUE(store_->WriteInt("Global", "rbt", mode));
    ASSERT_TRUE(store_->SaveConfig());
  }

  std::unique_ptr<CDlgServerDumpWidget> Countdown() {
    auto dialog = std::make_unique<CDlgServerDumpWidget>(*store_, captioned_, *service_, actions_,
                                                         "It crashed", "Critical Error - Main");
    // With the timer stopped, the tests' own Step calls are what move the countdown, so no real
    // seconds pass and the tick counts are exact.
    dialog->StopTimer();
    return dialog;
  }

  // Steps until the countdown ends; the waits the steps asked for.
  static std::vector<milliseconds> RunToEnd(CDlgServerDumpWidget& dialog) {
    std::vector<milliseconds> waits;
    // The limit of 100 ends the loop if the countdown never finishes. The longest expected run is
    // the service restart, with two waits plus kServicePolls more.
    for (int step = 0; step < 100 && dialog.result() != QDialog::Accepted; ++step) {
      const std::optional<milliseconds> wait = dialog.Model().Step();
      // The final step asks for no further wait and adds nothing to the list. A reboot therefore
      // takes two steps, broadcast and reboot, but yields the single wait {0}.
      if (!wait) break;
      waits.push_back(*wait);
    }
    return waits;
  }

  // 1376 is the label with the changing status line; the fixed crash text is in 1375.
  static std::string Line(QWidget* dialog) {
    return Control<QLabel>(dialog, 1376)->text().toStdString();
  }

  // The dialog reports here while service_ reports to the base's prompter_, so a test that wants
  // the full set of messages has to read both lists.
  CaptionPrompter captioned_;
  FakeActions actions_;
  std::unique_ptr<CUService> service_;
};

TEST_F(CDlgServerDumpTest, RestartAttemptsOutsideZeroToHundredStoreZero) {
  // A non-zero value the dialog has no test input for; finding 1 again after OK shows that saving
  // keeps what was loaded.
  ASSERT_TRUE(store_->WriteInt("Global", "rbtm", 1));
  ASSERT_TRUE(store_->SaveConfig());
  struct Case {
    const char* typed;
    uint32_t stored;
  };
  // 150 and -3 lie outside the range and "abc" is no number, so these are stored as 0, while 5 is
  // kept.
  for (const Case& c : {Case{"150", 0}, Case{"-3", 0}, Case{"abc", 0}, Case{"5", 5}}) {
    SCOPED_TRACE(c.typed);
    {
      // The inner scope destroys this dialog before the stored values are read and a second dialog
      // loads them.
      CDlgServerRestartWidget dialog(*store_, prompter_);
      Control<QLineEdit>(&dialog, 1663)->setText(QString::fromUtf8(c.typed));
      Control<QRadioButton>(&dialog, 1374)->click();
      Control<QPushButton>(&dialog, 1)->click();
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The attempt count and the reload flag are read from the machine registry, the mode from the
    // configuration, hence the two kinds of reader.
    EXPECT_EQ(ReadMachineDword(machine::kGlobal, "rscnt"), c.stored);
    EXPECT_EQ(ReadMachineDword(machine::kGlobal, machine::kReload), 1u);
    EXPECT_EQ(OpenStore()->ReadInt("Global", "rbt", 0), 2);
    EXPECT_EQ(OpenStore()->ReadInt("Global", "rbtm", 0), 1) << "carried as loaded";
    CDlgServerRestartWidget again(*store_, prompter_);
    EXPECT_EQ(Control<QLineEdit>(&again, 1663)->text().toStdString(), std::to_string(c.stored));
    EXPECT_TRUE(Control<QRadioButton>(&again, 1374)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(&again, 1373)->isChecked());
  }
}

TEST_F(CDlgServerDumpTest, WithoutAModeTheCountdownWaitsUntilOptionsChoosesOne) {
  auto dialog = Countdown();
  EXPECT_EQ(dialog->windowTitle(), "Critical Error - Main");
  EXPECT_EQ(Control<QLabel>(dialog.get(), 1375)->text(), "It crashed");
  // Forty ticks go well past the thirty-second mark, which shows that time alone triggers nothing
  // while no mode is set.
  for (int tick = 0; tick < 40; ++tick) dialog->Step();
  EXPECT_EQ(Line(dialog.get()), "No restart option selected");
  EXPECT_EQ(actions_.broadcasts, 0);
  EXPECT_EQ(ReadMachineDword(machine::kGlobal, "rbt"), 0u);

  // Armed before the click below, because that click opens the options as a modal dialog and comes
  // back when it closes.
  WhenModal([](QWidget* options) {
    Control<QRadioButton>(options, 1373)->click();
    Control<QPushButton>(options, 1)->click();
  });
  Control<QPushButton>(dialog.get(), 3)->click();
  EXPECT_EQ(OpenStore()->ReadInt("Global", "rbt", 0), 1);
  // The counter is already beyond 30, so this one tick picks up the new mode, mirrors it and sends
  // the broadcast; the following tick reboots.
  dialog->Step();
  EXPECT_EQ(ReadMachineDword(machine::kGlobal, "rbt"), 1u) << "mirrored for the service host";
  EXPECT_EQ(actions_.broadcasts, 1) << "past 30 seconds the next tick acts";
  dialog->Step();
  EXPECT_EQ(actions_.reboots, 1);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(actions_.started.empty());
}

// Stop, 10 s, start, then 15 polls a second apart.
std::vector<milliseconds> ServiceRestartWaits() {
  // The waits add up to 0 + 10 + 15 = 25 seconds.
  std::vector<milliseconds> waits{milliseconds(0), milliseconds(10000)};
  // The number of polls comes from the model's constant, so the expectation follows if that
  // constant changes.
  waits.insert(waits.end(), CDlgServerDump::kServicePolls, milliseconds(1000));
  return waits;
}

TEST_F(CDlgServerDumpTest, ModesCountDownThirtySecondsAndThenAct) {
  struct Case {
    const char* what;
    int mode;
    bool serviceRuns;
    int reached;
    std::string rebootFailure;
    std::string line;  // after the first tick
    std::vector<milliseconds> afterCountdown;
    int reboots;
    size_t starts;
    std::vector<std::string> shown;
  };
  // The program restart is the one case with an instance reached, and its first wait is 1000 ms
  // where the others expect 0.
  const Case cases[] = {
      {"reboot", 1, false, 0, "", "Rebooting in 29 seconds", {milliseconds(0)}, 1, 0, {}},
      {"reboot refused",
       1,
       false,
       0,
       "systemctl reboot failed (exit status 1)",
       "Rebooting in 29 seconds",
       {milliseconds(0)},
       1,
       0,
       {"systemctl reboot failed (exit status 1)"}},
      {"restart the program",
       2,
       false,
       1,
       "",
       "Restarting server in 29 seconds",
       {milliseconds(1000), milliseconds(2000)},
       0,
       1,
       {}},
      {"restart the service",
       2,
       true,
       0,
       "",
       "Restarting server in 29 seconds",
       ServiceRestartWaits(),
       0,
       0,
       {"Failed to locate service"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Mode and service host state are set before the dialog is built, and the fakes are emptied so
    // that counts from the previous case don't carry over.
    SetMode(c.mode);
    SetServiceHostRunning(c.serviceRuns);
    actions_ = {};
    actions_.reached = c.reached;
    actions_.rebootFailure = c.rebootFailure;
    captioned_.shown.clear();
    captioned_.captions.clear();
    prompter_.shown.clear();
    auto dialog = Countdown();
    dialog->Step();
    EXPECT_EQ(Line(dialog.get()), c.line);
    // The first tick left 29 seconds on the line. Ticks 2 to 30 bring the counter to 30 with still
    // no broadcast, so the action begins on tick 31.
    for (int tick = 2; tick <= 30; ++tick) EXPECT_EQ(dialog->Model().Step(), milliseconds(1000));
    EXPECT_EQ(dialog->Model().Counter(), 30);
    EXPECT_EQ(actions_.broadcasts, 0);
    EXPECT_EQ(RunToEnd(*dialog), c.afterCountdown);
    EXPECT_EQ(actions_.broadcasts, 1);
    EXPECT_EQ(actions_.reboots, c.reboots);
    // Stops the test on a mismatch, because element 0 is read next.
    ASSERT_EQ(actions_.started.size(), c.starts);
    if (c.starts != 0) {
      EXPECT_EQ(actions_.started[0],
                (std::vector<std::string>{CRegFuncSrvr::GetModuleFilePath(), "-start"}));
      EXPECT_EQ(actions_.ended, 1) << "this instance ends too";
    }
    // Joins the dialog's messages and the service layer's. "Failed to locate service" may come
    // from either one, and a message too many in either list fails the comparison.
    std::vector<std::string> shown = captioned_.shown;
    shown.insert(shown.end(), prompter_.shown.begin(), prompter_.shown.end());
    EXPECT_EQ(shown, c.shown);
    if (!c.rebootFailure.empty()) {
      EXPECT_EQ(captioned_.captions, std::vector<std::string>{"Kest FTP Server"});
    }
  }
}

TEST_F(CDlgServerDumpTest, TheCrashNoticeIsQueuedOntoTheGuiThread) {
  CDlgServerDumpNotice notice(*store_, prompter_, *service_, actions_);
  // The GUI thread is blocked in join and runs no events meanwhile, so a Post that waited for the
  // window would hang the test here.
  std::thread crashed(
      [&notice] { notice.Post("Critical Error - CFTPThread", "Kest FTP has detected a problem"); });
  crashed.join();  // returns without waiting for the window
  // Filled by reference from inside the dialog's event loop, so they are declared before the
  // callback and outlive it.
  std::string title;
  std::string text;
  WhenModal([&](QWidget* dialog) {
    title = dialog->windowTitle().toStdString();
    text = Control<QLabel>(dialog, 1375)->text().toStdString();
    EXPECT_EQ(Line(dialog), "No restart option selected");
    for (const int id : {1, 3}) EXPECT_NE(Control<QPushButton>(dialog, id), nullptr);
    // Closes the dialog, which ends its nested event loop and lets the wait below finish.
    Control<QPushButton>(dialog, 2)->click();
  });
  // This wait runs the event loop, and the queued notice is delivered there.
  QTRY_VERIFY_WITH_TIMEOUT(!title.empty(), 10000);
  EXPECT_EQ(title, "Critical Error - CFTPThread");
  EXPECT_EQ(text, "Kest FTP has detected a problem");
}

TEST_F(CDlgServerDumpTest, TheQuitBroadcastEndsASecondInstance) {
  ASSERT_NO_FATAL_FAILURE(ChangeDomain([](CSDomain& domain) { domain.disabled = 1; }));
  kest::test::ChildProcess second(
      {(kest::test::BinFolder() / "kestftpserver").string(), "-service"});
  const std::filesystem::path runtime = platform::GetSiteFolders().runtime;
  // A "bus-" entry in the runtime folder is the sign that the second instance can be reached; a
  // broadcast sent earlier could find nobody and return 0.
  const auto busUp = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
      if (entry.path().filename().string().starts_with("bus-")) return true;
    return false;
  };
  // Waits up to 400 x 50 ms = 20 seconds for the child to start.
  for (int wait = 0; wait < 400 && !busUp(); ++wait) std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(busUp()) << second.Errors();
  LocalSystemActions actions({});
  // One other instance was running, so the count is 1; the sender doesn't count itself.
  EXPECT_EQ(actions.BroadcastQuit(), 1);
  EXPECT_EQ(second.Wait(std::chrono::seconds(20)), 0) << second.Errors();

  const std::filesystem::path marker = home_.path() / "started";
  EXPECT_EQ(actions.StartProgram({"/usr/bin/touch", marker.string()}), 0);
  // StartProgram may return before the program has done its work, so the marker file is polled for
  // up to 200 x 50 ms = 10 seconds.
  for (int wait = 0; wait < 200 && !std::filesystem::exists(marker); ++wait)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace

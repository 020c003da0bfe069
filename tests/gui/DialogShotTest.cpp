/*
 * Runs kest-dialog-shot as a child process and judges it by exit status, error text and whether
 * the PNG exists. The first two tests use the helpers of DialogShot.h, which start an Xvfb for
 * each run; the last builds its own command lines to control the display settings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DialogShot.h"
#include "GuiTestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using DialogShotTest = GuiStoreTest;

TEST_F(DialogShotTest, RendersTheDialogsIntoPngs) {
  AddUser(7, "anna");
  for (const std::string dialog : {"CDlgSetup", "CDlgGroup", "CUserProps"}) {
    SCOPED_TRACE(dialog);
    // A fatal failure inside the helper ends only the helper, so this wrapper is what stops the
    // test at the first dialog without a picture.
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, kDomain, {"--user", "7"}));
  }
}

TEST_F(DialogShotTest, AnUnknownClassFails) {
  const std::filesystem::path png = home_.path() / "x.png";
  EXPECT_NE(ShootDialog({"--dialog", "CNoSuchDialog", "--png", png.string()}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(DialogShotTest, WithoutAReachableDisplayItSaysSoAndOffscreenRendersIt) {
  const std::string program = (kest::test::BinFolder() / "kest-dialog-shot").string();
  const std::filesystem::path png = home_.path() / "about.png";
  const std::vector<std::string> shot = {program, "--dialog", "CAboutDlg", "--png", png.string()};
  // Puts the program's command line after an env prefix, so env changes the variables first and
  // then starts the program with them.
  const auto after = [&shot](std::vector<std::string> environment) {
    environment.insert(environment.end(), shot.begin(), shot.end());
    return environment;
  };
  // A display that serves, but not a client without its cookie.
  const kest::test::XvfbDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  const struct {
    const char* what;
    std::vector<std::string> argv;
    int status;
    std::vector<const char*> said;
  } cases[] = {
      {"no display",
       after({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"}),
       1,
       {"kest-dialog-shot: the dialog needs a display, and none is set (DISPLAY or",
        "QT_QPA_PLATFORM=offscreen", "gui/widgets/DialogRegistry.cpp"}},
      {"unreachable display",
       display.RunRefused(shot),
       1,
       {"the display named by DISPLAY or WAYLAND_DISPLAY cannot be reached"}},
      {"offscreen",
       after({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"}),
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kest::test::ProgramRun run = kest::test::RunProgram(c.argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const char* text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
    // The cases share one PNG path, so the case that succeeds stands last: placed earlier, its
    // file would still be there when the failing cases check that none exists.
    EXPECT_EQ(std::filesystem::exists(png), c.status == 0);
  }
}

}  // namespace

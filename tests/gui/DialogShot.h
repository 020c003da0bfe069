#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Artefacts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbDisplay.h"

// Runs kest-dialog-shot with `args` on an Xvfb of its own; a leak report on its errors fails the
// test.
inline kest::test::ProgramRun ShootDialog(const std::vector<std::string>& args) {
  const kest::test::XvfbDisplay display;
  EXPECT_FALSE(display.Name().empty()) << "Xvfb did not start";
  std::vector<std::string> argv{(kest::test::BinFolder() / "kest-dialog-shot").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  kest::test::ProgramRun shot = kest::test::RunProgram(display.Run(argv), std::chrono::seconds(60));
  EXPECT_EQ(shot.err.find("ERROR: LeakSanitizer"), std::string::npos) << shot.err;
  return shot;
}

// Renders `dialog` for domain `domain` (and the further arguments `more`) into
// KEST_TEST_ARTEFACTS/<dialog>.png and checks the picture is there.
inline void ExpectDialogPng(const std::string& dialog, uint32_t domain,
                            const std::vector<std::string>& more = {}) {
  const std::filesystem::path png = ArtefactDraft(dialog);
  std::vector<std::string> args{"--dialog", dialog, "--domain", std::to_string(domain)};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"--png", png.string()});
  const kest::test::ProgramRun shot = ShootDialog(args);
  EXPECT_EQ(shot.status, 0) << shot.err;
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  KeepArtefact(png, dialog);
}

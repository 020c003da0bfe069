#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

// Runs kest-dialog-shot under xvfb-run with `args`; a leak report on its errors fails the test.
inline kest::test::ProgramRun ShootDialog(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xvfb-run", "-a",
                                (kest::test::BinFolder() / "kest-dialog-shot").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  kest::test::ProgramRun shot = kest::test::RunProgram(argv, std::chrono::seconds(60));
  EXPECT_EQ(shot.err.find("ERROR: LeakSanitizer"), std::string::npos) << shot.err;
  return shot;
}

// Renders `dialog` for domain `domain` (and the further arguments `more`) into
// KEST_TEST_ARTEFACTS/<dialog>.png and checks the picture is there.
inline void ExpectDialogPng(const std::string& dialog, uint32_t domain,
                            const std::vector<std::string>& more = {}) {
  const std::filesystem::path folder = KEST_TEST_ARTEFACTS;
  std::filesystem::create_directories(folder);
  const std::filesystem::path png = folder / (dialog + ".png");
  std::filesystem::remove(png);
  std::vector<std::string> args{"--dialog", dialog, "--domain", std::to_string(domain)};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"--png", png.string()});
  const kest::test::ProgramRun shot = ShootDialog(args);
  EXPECT_EQ(shot.status, 0) << shot.err;
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

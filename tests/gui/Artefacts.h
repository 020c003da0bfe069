#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

// A picture for KEST_TEST_ARTEFACTS/<stem>.png is written first under a name of this process's
// own beside it, so test runs at the same time neither remove nor read each other's, then
// renamed to its name by KeepArtefact.
inline std::filesystem::path ArtefactDraft(const std::string& stem) {
  const std::filesystem::path folder = KEST_TEST_ARTEFACTS;
  std::filesystem::create_directories(folder);
  return folder / (stem + "." + std::to_string(::getpid()) + ".png");
}

inline void KeepArtefact(const std::filesystem::path& draft, const std::string& stem) {
  std::error_code ignored;
  std::filesystem::rename(draft, std::filesystem::path(KEST_TEST_ARTEFACTS) / (stem + ".png"),
                          ignored);
}

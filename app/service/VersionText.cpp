/*
 * Builds the version text from four numbers, where the last one, rev, carries two meanings: its
 * last two digits are a beta number and its hundreds a release letter. A beta number wins over a
 * letter, and major 0 has a form of its own. The build text and "64-bit" follow in every case.
 */
#include "app/service/VersionText.h"

#include <cstdio>

#ifndef KEST_VERSION_MAJOR
// Only the major word is tested, so a build that defines it has to define all four.
#define KEST_VERSION_MAJOR 0
#define KEST_VERSION_MINOR 0
#define KEST_VERSION_BUILD 0
#define KEST_VERSION_REV 0
#endif

namespace {

constexpr const char* kVersionName = "Version";
constexpr const char* kBuildText = "778";

}  // namespace

std::string FormatVersionText(const VersionWords& v) {
  char text[128];
  const int beta = v.rev % 100;
  // 200 gives beta 0 and letter 2; 205 gives beta 5 and letter 2, and is shown as beta 5.
  const int letter = v.rev / 100;
  if (v.major == 0) {
    if (v.rev != 0) {
      std::snprintf(text, sizeof text, "Ver %d.%d beta %d", v.minor, v.build, v.rev);
    } else {
      std::snprintf(text, sizeof text, "beta %d.%d", v.minor, v.build);
    }
  } else if (beta != 0) {
    if (v.build != 0) {
      std::snprintf(text, sizeof text, "%s %d.%d.%d beta %d", kVersionName, v.major, v.minor, v.build, beta);
    } else {
      std::snprintf(text, sizeof text, "%s %d.%d beta %d", kVersionName, v.major, v.minor, beta);
    }
  } else if (letter != 0) {
    // 96 is one below 'a' in ASCII, so 1 gives 'a' and 2 gives 'b'; letters run out after 26.
    const char c = static_cast<char>(96 + letter);
    if (v.build != 0) {
      std::snprintf(text, sizeof text, "%s %d.%d%d%c", kVersionName, v.major, v.minor, v.build, c);
    } else {
      std::snprintf(text, sizeof text, "%s %d.%d%c", kVersionName, v.major, v.minor, c);
    }
  } else {
    std::snprintf(text, sizeof text, "%s %d.%d", kVersionName, v.major, v.minor);
  }
  return std::string(text) + ", build " + kBuildText + ", 64-bit";
}

VersionWords ProgramVersionWords() {
  return {KEST_VERSION_MAJOR, KEST_VERSION_MINOR, KEST_VERSION_BUILD, KEST_VERSION_REV};
}

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "gui/model/CDlgLogging.h"

struct CSDomain;

// What a domain logs ("Logging Options"): logging on, everything or the eight kinds of events,
// command details, and through "&More" the file, roll-over, local time and per-user logs. The
// domain dialog copies the values in and out.
class CDlgLogOpt {
public:
  // "lg2" holds at most this many characters.
  static constexpr size_t kMaxFileChars = 259;
  static constexpr size_t kEventCount = 8;
  // Indexes into `events` of the two boxes the command details depend on.
  static constexpr size_t kCommands = 6;
  static constexpr size_t kReplies = 7;

  // Runs CDlgLogging; true when it ended with OK.
  using LoggingEditor = std::function<bool(CDlgLogging& logging)>;

  void Load(const CSDomain& domain);
  void Save(CSDomain& domain) const;

  // The command rule, then the log-all rule.
  void OnInitDialog();
  // After a click on "Log all information" (the boxes read first).
  void OnLogAll();
  // After a click on "Commands" or "Command responses" (the boxes read first).
  void OnCommands();
  // "&More": the file and roll-over options through `editor`.
  void OnMore(const LoggingEditor& editor);

  int logOn = 0;
  int logAll = 0;
  std::array<int, kEventCount> events{};
  int commandDetails = 0;
  int32_t period = 0;
  std::string fileName;
  int localTime = 1;
  int perUser = 0;

  // Which boxes can be changed now.
  bool eventsEnabled = true;
  bool detailsEnabled = true;
};

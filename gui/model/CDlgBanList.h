#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/service/BridgeFormat.h"
#include "common/BanLists.h"

class BridgeViews;
class CserverApp;
class DialogPrompter;

// The banned addresses ("Banned IPs"): the server bans of the address failures (type 1) or the
// temporary bans of the running servers (type 2), and their removal. With domains running in
// this process their lists are read and changed directly; otherwise the service is asked through
// the bridge: commands wait until the service took the one before, and a list comes back as a
// dump file. The waits are driven by Poll, which the widget's timer calls.
class CDlgBanList {
public:
  static constexpr int kServerBans = 1;
  static constexpr int kTempBans = 2;
  // Tries at the dump file, and at a command region the service has not emptied yet.
  static constexpr int kTries = 30;
  static constexpr std::chrono::seconds kTryInterval{1};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  CDlgBanList(int listType, CserverApp& app, BridgeViews& bridge, DialogPrompter& prompter,
              Clock clock = {});

  [[nodiscard]] int ListType() const { return listType_; }
  // Fills the list, or asks the service for it.
  void OnInitDialog();
  // One step of a wait for the service, when due by the clock. True while waiting goes on.
  bool Poll();
  [[nodiscard]] bool Waiting() const { return !commands_.empty() || awaitingDump_; }
  void CancelWait();

  [[nodiscard]] const std::vector<BanRow>& Rows() const { return rows_; }
  void SetSelection(std::vector<int> rows);
  [[nodiscard]] const std::vector<int>& Selection() const { return selected_; }
  // "Remove selected items"; Yes removes them. A row leaves the list once its removal was made
  // or handed to the service.
  void OnRemove();

  // A row's texts: the address, the count, and the expiry in local time ("%Y%m%d %H:%M:%S",
  // empty for 0).
  [[nodiscard]] static std::vector<std::string> RowTexts(const BanRow& row);
  // The rows of a dump file's text: one per line "address,count[,expiry]" with an address.
  [[nodiscard]] static std::vector<BanRow> ParseBanDump(std::string_view text);

private:
  [[nodiscard]] bool InProcess() const;
  void Fill();
  void Send(std::vector<BridgeCommand> commands, bool dump);
  void SendNext();
  void TryDump();
  void Stop(const std::string& message);
  void RemoveRows(const std::vector<std::string>& addresses);

  const int listType_;
  CserverApp& app_;
  BridgeViews& bridge_;
  DialogPrompter& prompter_;
  Clock clock_;
  std::vector<BanRow> rows_;
  std::vector<int> selected_;
  // Commands not yet taken by the service's region, and whether a dump is awaited after them.
  std::deque<BridgeCommand> commands_;
  bool dumpAfter_ = false;
  bool awaitingDump_ = false;
  int tries_ = 0;
  std::chrono::steady_clock::time_point nextTry_;
};

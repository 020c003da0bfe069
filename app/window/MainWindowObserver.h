#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where a row of the activity list comes from.
enum class ActivityRowSource { kFtp, kWeb, kSsh, kService };

// What names a row across passes: the server (a number given to every server this window starts)
// and, within it, the FTP or web connection's thread id or the SSH session's id. Rows of a
// watched service carry serverId 0 and their place in the service's list.
struct ActivityRowKey {
  ActivityRowSource source = ActivityRowSource::kFtp;
  uint32_t serverId = 0;
  uint64_t connectionId = 0;

  bool operator==(const ActivityRowKey&) const = default;
};

// One row of the activity list: the six columns in their order.
struct ActivityRow {
  ActivityRowKey key;
  long domainNumber = 0;
  std::string address;
  std::string domain;  // "name (port)"
  std::string user;
  std::string connected;  // "HH:MM:SS"
  std::string action;
  std::string command;

  bool operator==(const ActivityRow&) const = default;
};

// One entry of the "View by domain" list; the first is "Show all" with id 0.
struct DomainFilterEntry {
  std::string text;
  long domainId = 0;

  bool operator==(const DomainFilterEntry&) const = default;
};

// The states of the window's controls that the servers and the service decide.
struct MainWindowButtons {
  std::string startStopText = "&Start";  // 1092
  bool startStopEnabled = true;
  bool viewActivityEnabled = true;             // 1229
  bool domainFilterEnabled = false;            // 1138
  std::string serviceText = "Start servi&ce";  // 1251
  bool serviceEnabled = true;
  bool serviceAccountEnabled = false;  // 1246, 1248 (hidden): enabled while auto start is on

  bool operator==(const MainWindowButtons&) const = default;
};

// What MainWindowCore tells the window. Calls come from any thread (the worker, the thread that
// called MainWindowCore, or a server thread that posted a log line), never two at once; the
// window queues each to its own thread. Nothing here touches a control.
class MainWindowObserver {
public:
  virtual ~MainWindowObserver() = default;

  // A line for the log view under the domain number (0: none, -1: the database). A raw line is
  // shown as it is; any other gets the "[#n] [time] " or "[time] " prefix.
  virtual void OnLogLine(long domainNumber, const std::string& text, bool raw) = 0;
  // The whole activity list as it should now read (the window keeps the selection by key).
  virtual void OnActivityRows(const std::vector<ActivityRow>& rows) = 0;
  // The status text 1595: "Connected - N" or "".
  virtual void OnStatusText(const std::string& text) = 0;
  // The entries of the "View by domain" list (empty: the list is emptied); the selection goes
  // back to "Show all".
  virtual void OnDomainFilterEntries(const std::vector<DomainFilterEntry>& entries) = 0;
  virtual void OnButtons(const MainWindowButtons& buttons) = 0;
};

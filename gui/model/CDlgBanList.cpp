/*
 * Shows and removes bans either straight from this process's objects or through a small state
 * machine that talks to the service. Send queues commands and tries the first at once; Poll then
 * advances one step at a time through SendNext and, if a list was asked for, TryDump, until the
 * queue is empty and no dump is awaited. tries_ and nextTry_ serve both stages, and Stop ends the
 * wait from either. Removal goes by address, because row numbers change as rows leave.
 */
#include "gui/model/CDlgBanList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "app/service/CserverApp.h"
#include "app/window/BridgeViews.h"
#include "common/SystemInfo.h"
#include "gui/model/DialogPrompter.h"
#include "platform/AtomicFile.h"

namespace {

std::filesystem::path DumpPath(int listType) {
  return listType == CDlgBanList::kServerBans ? GetServerBanDumpPath() : GetTempBanDumpPath();
}

std::string CommandError(int err) {
  switch (err) {
    case EWOULDBLOCK:
      return "Couldn't get the command lock - nothing was sent to the service";
    case ENOENT:
      return "The service is not running";
    case EBUSY:
      return "The service did not take the command";
    default:
      return "Can't send the command - error=" + std::to_string(err) + ", " + GetErrorText(err);
  }
}

}  // namespace

CDlgBanList::CDlgBanList(int listType, CserverApp& app, BridgeViews& bridge,
                         DialogPrompter& prompter, Clock clock)
    : listType_(listType),
      app_(app),
      bridge_(bridge),
      prompter_(prompter),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

bool CDlgBanList::InProcess() const {
  return !app_.Slots().empty();
}

void CDlgBanList::OnInitDialog() {
  rows_.clear();
  selected_.clear();
  if (InProcess()) {
    rows_ = listType_ == kServerBans ? ServerBanRows(app_.Failures())
                                     : TemporaryBanRows(app_.SlotServers());
    return;
  }
  std::error_code ec;
  // A dump left from an earlier request would be taken by TryDump for the answer, so it goes
  // before the command is sent.
  std::filesystem::remove(DumpPath(listType_), ec);
  const BridgeCommandKind kind = listType_ == kServerBans ? BridgeCommandKind::kDumpServerBans
                                                          : BridgeCommandKind::kDumpTempBans;
  Send({{kind, "", "", {}}}, true);
}

void CDlgBanList::Send(std::vector<BridgeCommand> commands, bool dump) {
  commands_.assign(commands.begin(), commands.end());
  dumpAfter_ = dump;
  awaitingDump_ = false;
  tries_ = 0;
  nextTry_ = clock_();
  if (!commands_.empty()) SendNext();
}

bool CDlgBanList::Poll() {
  if (!Waiting()) return false;
  // Not due yet is still waiting, so the caller keeps polling.
  if (clock_() < nextTry_) return true;
  if (!commands_.empty()) {
    SendNext();
  } else {
    TryDump();
  }
  return Waiting();
}

void CDlgBanList::SendNext() {
  const int err = bridge_.QueueBridgeCommand(commands_.front());
  // The first try counts too: 29 EBUSY answers each move the next try on by a second, and the 30th
  // falls through to Stop with the error text.
  if (err == EBUSY && ++tries_ < kTries) {
    nextTry_ += kTryInterval;
    return;
  }
  if (err != 0) {
    Stop(CommandError(err));
    return;
  }
  // Rows go as soon as their command is queued, so a later failure leaves the unsent addresses
  // listed. A dump command has no addresses and removes no row.
  RemoveRows(commands_.front().addresses);
  commands_.pop_front();
  // The count starts again, so the next command, or the wait for the dump, gets its own 30 tries.
  tries_ = 0;
  nextTry_ = clock_();
  awaitingDump_ = commands_.empty() && dumpAfter_;
}

void CDlgBanList::TryDump() {
  const std::filesystem::path path = DumpPath(listType_);
  std::string text;
  const int err = platform::ReadWholeFile(path, text);
  // A missing file means the service has not answered yet; other errors end the wait with a
  // message.
  if (err == ENOENT) {
    // No answer in time leaves the list empty.
    if (++tries_ < kTries) {
      nextTry_ += kTryInterval;
    } else {
      Stop("");
    }
    return;
  }
  awaitingDump_ = false;
  if (err != 0) {
    prompter_.Message("Can't get list - error=" + std::to_string(err) + ", " + GetErrorText(err));
    return;
  }
  rows_ = ParseBanDump(text);
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void CDlgBanList::Stop(const std::string& message) {
  commands_.clear();
  dumpAfter_ = false;
  awaitingDump_ = false;
  if (!message.empty()) prompter_.Message(message);
}

void CDlgBanList::CancelWait() {
  Stop("");
}

void CDlgBanList::SetSelection(std::vector<int> rows) {
  std::erase_if(rows, [&](int row) { return row < 0 || row >= static_cast<int>(rows_.size()); });
  std::sort(rows.begin(), rows.end());
  selected_ = std::move(rows);
}

void CDlgBanList::OnRemove() {
  // Send replaces the queued commands, so a removal is refused while an earlier wait still goes
  // on.
  if (selected_.empty() || Waiting() || !prompter_.AskYesNo("Remove selected items")) return;
  std::vector<std::string> addresses;
  for (const int row : selected_) addresses.push_back(rows_[row].address);
  selected_.clear();
  if (!InProcess()) {
    Send(RemovalCommands(listType_ == kServerBans ? BridgeCommandKind::kRemoveServerBans
                                                  : BridgeCommandKind::kRemoveTempBans,
                         addresses),
         false);
    return;
  }
  const std::vector<DomainServers> servers = app_.SlotServers();
  for (const std::string& address : addresses) {
    if (listType_ == kServerBans) {
      (void)app_.Failures().RemoveBanByText(address);
    } else {
      RemoveTemporaryBan(address, servers);
    }
  }
  RemoveRows(addresses);
}

void CDlgBanList::RemoveRows(const std::vector<std::string>& addresses) {
  std::erase_if(rows_, [&](const BanRow& row) {
    return std::find(addresses.begin(), addresses.end(), row.address) != addresses.end();
  });
  // The rows have moved up, so the old row numbers no longer fit.
  selected_.clear();
}

std::vector<std::string> CDlgBanList::RowTexts(const BanRow& row) {
  std::string expires;
  // An expiry of 0 or less, or a time that cannot be converted, gives an empty text.
  if (row.expiry > 0) {
    const std::time_t when = static_cast<std::time_t>(row.expiry);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&when, &local) != nullptr &&
        std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local) > 0) {
      expires = text;
    }
  }
  return {row.address, std::to_string(row.count), expires};
}

std::vector<BanRow> CDlgBanList::ParseBanDump(std::string_view text) {
  std::vector<BanRow> rows;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    // Without a last newline, the rest of the text is the final line and leaves nothing to read.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    const size_t comma = line.find(',');
    BanRow row;
    row.address = line.substr(0, comma);
    if (row.address.empty()) continue;
    if (comma != std::string::npos) {
      row.count = std::atoi(line.c_str() + comma + 1);
      const size_t next = line.find(',', comma + 1);
      if (next != std::string::npos) row.expiry = std::atoll(line.c_str() + next + 1);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

#include "common/BanLists.h"

#include <string>

#include "common/AddressFailures.h"
#include "net/CUT_AccessControl.h"
#include "platform/AtomicFile.h"
#include "platform/SiteFolders.h"

namespace {

// The servers of a slot that take part: those active, and those whose bans outlive a stop.
template <typename Visit>
void ForEachServer(std::span<const DomainServers> slots, Visit visit) {
  for (const DomainServers& slot : slots) {
    for (ServerAccess* server : slot.servers) {
      if (server->AccessListsActive() || server->BansOutliveStop()) visit(*server);
    }
  }
}

}  // namespace

std::filesystem::path GetServerBanDumpPath() {
  return platform::GetSiteFolders().runtime / "kftpdtagb.tmp";
}

std::filesystem::path GetTempBanDumpPath() {
  return platform::GetSiteFolders().runtime / "kftpdtatb.tmp";
}

bool WriteTempBanDump(const std::filesystem::path& path, std::span<const DomainServers> slots) {
  std::string text;
  ForEachServer(slots, [&text](ServerAccess& server) {
    CUT_AccessControl& lists = server.AccessLists();
    for (int i = 0; i < lists.EntryCount(CUT_AccessControl::kBanList); ++i) {
      CUT_AccessControl::Key address{};
      int count = 0;
      int64_t expiry = 0;
      if (lists.GetTemporaryBan(i, address, count, expiry) == 0) break;
      text += FormatAddress16(address) + ',' + std::to_string(count) + ',' + std::to_string(expiry) + "\r\r\n";
    }
  });
  return platform::WriteFileAtomically(path, text, 0600) == 0;
}

void RemoveTemporaryBanList(std::string_view command, std::span<const DomainServers> slots) {
  for (const std::string_view address : UnbanCommandAddresses(command)) {
    const std::string text(address);
    ForEachServer(slots, [&text](ServerAccess& server) {
      (void)server.AccessLists().RemoveTemporaryBanText(text.c_str());
    });
  }
}

/*
 * Turns the bans held in memory into rows of address, count and expiry, writes the temporary ones
 * to a dump file, and takes addresses out of the temporary lists again. Collecting and removing go
 * through the same server filter, so both reach the same servers as long as none changes state in
 * between. The dump is a snapshot: a removal shows in it once WriteTempBanDump runs again.
 */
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

std::vector<BanRow> ServerBanRows(AddressFailures& failures) {
  std::vector<BanRow> rows;
  for (const bool ipv6 : {false, true}) {
    for (const CAddressFailure& entry : failures.Entries(ipv6))
      rows.push_back({FormatAddressText(entry.address, ipv6), entry.banLevel, entry.bannedUntil});
  }
  return rows;
}

std::vector<BanRow> TemporaryBanRows(std::span<const DomainServers> slots) {
  std::vector<BanRow> rows;
  ForEachServer(slots, [&rows](ServerAccess& server) {
    CUT_AccessControl& lists = server.AccessLists();
    for (int i = 0; i < lists.EntryCount(CUT_AccessControl::kBanList); ++i) {
      CUT_AccessControl::Key address{};
      BanRow row;
      // A fetch that returns 0 ends this server's rows before the unfinished one is stored; the
      // walk goes on with the next server.
      if (lists.GetTemporaryBan(i, address, row.count, row.expiry) == 0) break;
      row.address = FormatAddress16(address);
      rows.push_back(std::move(row));
    }
  });
  return rows;
}

bool WriteTempBanDump(const std::filesystem::path& path, std::span<const DomainServers> slots) {
  std::string text;
  for (const BanRow& row : TemporaryBanRows(slots)) {
    text +=
        row.address + ',' + std::to_string(row.count) + ',' + std::to_string(row.expiry) + "\r\r\n";
  }
  // With no bans the text is empty and is still written, so rows of an earlier dump do not linger.
  return platform::WriteFileAtomically(path, text, 0600) == 0;
}

void RemoveTemporaryBanList(std::string_view command, std::span<const DomainServers> slots) {
  for (const std::string_view address : UnbanCommandAddresses(command))
    RemoveTemporaryBan(address, slots);
}

void RemoveTemporaryBan(std::string_view address, std::span<const DomainServers> slots) {
  // The removal takes a C string, and a string_view need not end in a null character, hence the
  // copy.
  const std::string text(address);
  ForEachServer(slots, [&text](ServerAccess& server) {
    (void)server.AccessLists().RemoveTemporaryBanText(text.c_str());
  });
}

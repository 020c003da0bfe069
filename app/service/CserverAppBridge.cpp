// The service's side of the bridge to the administrator's GUI processes of its site: the
// activity rows it publishes and the commands it takes.
#include <cstring>
#include <ctime>

#include "app/admin/InstanceBus.h"
#include "app/service/BridgeFormat.h"
#include "app/service/CserverApp.h"
#include "common/BanLists.h"
#include "common/SystemInfo.h"
#include "platform/NamedLock.h"
#include "platform/SiteGroup.h"

namespace {

constexpr std::string_view kAdminGroupValue = "AdminGroup";

void CreateRegion(platform::SharedMemory& region, std::string_view base, CRegFuncSrvr& store,
                  std::optional<gid_t> group) {
  const std::string name = platform::SharedMemoryName(base);
  if (const int err = region.Create(name, kBridgeRegionSize, group); err != 0) {
    store.WriteServerLog(0, "Can't create the shared memory " + name + ": " + GetErrorText(err));
  }
}

// The administrators' group, given the runtime folder, the bridge locks and the bus socket;
// nothing when none is set or it cannot be had (logged).
std::optional<gid_t> ShareWithAdminGroup(CRegFuncSrvr& store, InstanceBus& bus) {
  const std::string name = store.ReadString("Global", kAdminGroupValue);
  if (name.empty()) return std::nullopt;
  const std::optional<gid_t> group = platform::LookupGroup(name);
  if (!group) {
    store.WriteServerLog(0, "The administrators' group " + name + " does not exist");
    return std::nullopt;
  }
  int err = platform::ShareSiteFolders(*group);
  for (const std::string_view lock : {kActivityLockName, kCommandLockName}) {
    if (err == 0) err = platform::ShareNamedLock(lock, *group);
  }
  if (err == 0 && bus.IsOpen()) err = bus.ShareWithGroup(*group);
  if (err != 0) {
    store.WriteServerLog(
        0, "Can't give the site to the administrators' group " + name + ": " + GetErrorText(err));
    return std::nullopt;
  }
  return group;
}

}  // namespace

void CserverApp::CreateBridgeRegions(InstanceBus& bus) {
  const std::optional<gid_t> group = ShareWithAdminGroup(store_, bus);
  CreateRegion(activityRegion_, kActivityRegionName, store_, group);
  CreateRegion(commandRegion_, kCommandRegionName, store_, group);
}

void CserverApp::ExportActivity() {
  if (!activityRegion_.IsMapped()) return;
  const platform::NamedLock lock(kActivityLockName, kBridgeLockWait);
  if (!lock.Held()) return;
  ActivityRegionWriter writer({activityRegion_.Data(), kBridgeUsedSize});
  const int64_t now = std::time(nullptr);
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    for (const std::unique_ptr<DomainServer>& server : slot->servers) {
      for (const session::SessionActivity& row : server->ActivityRows(now)) {
        (void)writer.Append(MakeActivityRecord(row, slot->domainName, server->ListenPort(), now));
      }
    }
  }
}

void CserverApp::RunBridgeCommand() {
  if (!commandRegion_.IsMapped()) return;
  std::string text;
  bool ended = true;
  {
    const platform::NamedLock lock(kCommandLockName, kBridgeLockWait);
    if (!lock.Held()) return;
    char* used = commandRegion_.Data();
    if (used[0] == '\0') return;
    const std::optional<std::string_view> found = BridgeCommandText({used, kBridgeUsedSize});
    ended = found.has_value();
    if (found) text = *found;
    std::memset(used, 0, kBridgeUsedSize);
  }
  const std::optional<BridgeCommand> command = ended ? ParseBridgeCommand(text) : std::nullopt;
  if (!command) {
    store_.WriteServerLog(0, "Dropped an unknown command of the administrator's window");
    return;
  }
  ExecuteBridgeCommand(*command, text);
}

void CserverApp::ExecuteBridgeCommand(const BridgeCommand& command, std::string_view text) {
  switch (command.kind) {
    case BridgeCommandKind::kDisconnect:
      KickConnection(command.address, command.user);
      return;
    case BridgeCommandKind::kDumpServerBans:
      if (!failures_.WriteServerBanDump(GetServerBanDumpPath()))
        store_.WriteServerLog(0, "Can't write " + GetServerBanDumpPath().string());
      return;
    case BridgeCommandKind::kRemoveServerBans:
      failures_.RemoveBanList(text);
      return;
    case BridgeCommandKind::kDumpTempBans:
      if (!WriteTempBanDump(GetTempBanDumpPath(), SlotServers()))
        store_.WriteServerLog(0, "Can't write " + GetTempBanDumpPath().string());
      return;
    case BridgeCommandKind::kRemoveTempBans:
      RemoveTemporaryBanList(text, SlotServers());
      return;
  }
}

void CserverApp::KickConnection(std::string_view address, std::string_view user) {
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    for (const std::unique_ptr<DomainServer>& server : slot->servers) {
      if (server->Kick(address, user)) return;
    }
  }
}

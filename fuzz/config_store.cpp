// The configuration store on a config.dat a hostile administrator or a damaged disk left: every
// domain with its virtual folders and users, every group and notification, the rule lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "platform/CUT_StringList.h"
#include "records/CSDomain.h"
#include "records/CSGroup.h"
#include "records/CSNotification.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

// Returns the one folder that serves the whole process. The order of the two statics matters:
// folder must exist before its path can go into KEST_HOME, and later calls repeat neither step.
const fuzz::FuzzFolder& Home() {
  static const fuzz::FuzzFolder folder;
  static const bool set = ::setenv("KEST_HOME", folder.Path().c_str(), 1) == 0;
  if (!set) std::abort();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = Home().Path() / "config.dat";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // OpenConfig runs. Truncating keeps the tail of a longer earlier input out of this one.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  CRegFuncSrvr store;
  if (!store.OpenConfig()) return 0;
  for (const long domainId : store.RecordIds("Domains")) {
    CSDomain domain;
    domain.id = static_cast<uint32_t>(domainId);
    // A domain that fails to load is passed over together with its folders and users; the loop
    // goes on with the next id.
    if (!store.LoadDomain(domain)) continue;
    CUT_StringList folders;
    (void)store.LoadVirtualPaths(folders, domain.id);
    for (const long userId : store.UserIds(domain.id)) {
      CSUser user;
      // LoadUser is handed nothing but the record, so both the user's and the domain's id must be
      // in it before the call.
      user.id = static_cast<int32_t>(userId);
      user.domainId = static_cast<int32_t>(domain.id);
      (void)store.LoadUser(user);
    }
  }
  for (const long groupId : store.RecordIds("Groups")) {
    CSGroup group;
    group.id = static_cast<int32_t>(groupId);
    (void)store.LoadGroup(group);
  }
  for (const long notificationId : store.RecordIds("Notification")) {
    CSNotification notification;
    notification.id = static_cast<int32_t>(notificationId);
    (void)store.LoadNotification(notification);
  }
  (void)store.ReadStringList("Access");
  return 0;
}

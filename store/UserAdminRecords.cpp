/*
 * Turns user and group records that a caller has filled in into store changes. The work of each
 * operation is a lambda handed to Update, so reading the counter, choosing an id and saving are
 * one step under its lock. New users and groups draw ids from one stored counter: it is read,
 * probed upwards for a free id, and set to that id after the record is saved.
 */
#include "store/UserAdmin.h"

#include <cstdint>
#include <ctime>

#include "records/CSDomain.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kUserCount = "UserCnt";
constexpr int64_t kIdStep = 100;

AdminResult Failed(std::string message) {
  AdminResult result;
  result.status = AdminStatus::kFailed;
  result.message = std::move(message);
  return result;
}

const char* const kNotStored =
    "The record could not be saved: a text holds a character the configuration file cannot keep "
    "or a secret is too long.";

}  // namespace

// A count of 1000000000 tries 1000000001, then 1000000101, and ends at 1000099801 after kIdProbes
// ids. The sum is kept in 64 bits so that stepping past INT32_MAX ends the loop instead of
// overflowing. A negative count gives 0 at once, so a returned id is always positive.
int32_t UserAdmin::FreeRecordId(int64_t count, const std::function<bool(int32_t)>& taken) {
  int64_t id = count + 1;
  for (int probe = 0; probe < kIdProbes && id > 0 && id <= INT32_MAX; ++probe, id += kIdStep) {
    if (!taken(static_cast<int32_t>(id))) return static_cast<int32_t>(id);
  }
  return 0;
}

AdminResult UserAdmin::AddUser(CSUser& user, int32_t firstCount, bool uniqueName) {
  return Update([&] {
    const uint32_t domainId = static_cast<uint32_t>(user.domainId);
    // Zero stands for a missing count here, so a stored 0 also falls back to firstCount.
    const int32_t stored = store_.ReadInt(kGlobal, kUserCount, 0);
    const int32_t id = FreeRecordId(stored != 0 ? stored : firstCount, [&](int32_t candidate) {
      CSUser probe;
      probe.id = candidate;
      probe.domainId = user.domainId;
      return store_.HasUser(probe);
    });
    if (id == 0) return Failed("Error generating user id number...");
    if (uniqueName) {
      CSDomain domain;
      domain.id = domainId;
      // When the domain cannot be loaded, names are compared with regard to case.
      const bool ignoreCase = store_.LoadDomain(domain) && domain.userNameCaseIgnored != 0;
      if (store_.FindUserId(domainId, user.name, ignoreCase) != 0) {
        return Failed("Username already exists...");
      }
    }
    user.id = id;
    user.created = static_cast<int32_t>(std::time(nullptr));
    // The counter moves only after a successful save, so a refused record uses up no id. A failed
    // counter write is tolerated: the next add starts from the old count and the probe steps over
    // ids in use.
    if (!store_.SaveUser(user)) return Failed(kNotStored);
    (void)store_.WriteInt(kGlobal, kUserCount, id);
    AdminResult done;
    done.userId = id;
    return done;
  });
}

AdminResult UserAdmin::SaveUser(const CSUser& user) {
  return Update([&] { return store_.SaveUser(user) ? AdminResult{} : Failed(kNotStored); });
}

AdminResult UserAdmin::DeleteUser(const CSUser& user) {
  return Update([&] {
    return store_.DeleteUser(user) ? AdminResult{} : Failed("The user could not be deleted.");
  });
}

AdminResult UserAdmin::AddGroup(CSGroup& group, int32_t firstCount) {
  return Update([&] {
    const int32_t stored = store_.ReadInt(kGlobal, kUserCount, 0);
    // A candidate is taken when a group loads under it. The load goes into a throwaway probe, so
    // the caller's group keeps its values.
    const int32_t id = FreeRecordId(stored != 0 ? stored : firstCount, [&](int32_t candidate) {
      CSGroup probe;
      probe.id = candidate;
      return store_.LoadGroup(probe);
    });
    if (id == 0) return Failed("Error generating group id number...");
    group.id = id;
    if (!store_.SaveGroup(group)) return Failed(kNotStored);
    (void)store_.WriteInt(kGlobal, kUserCount, id);
    return AdminResult{};
  });
}

AdminResult UserAdmin::SaveGroup(const CSGroup& group) {
  return Update([&] { return store_.SaveGroup(group) ? AdminResult{} : Failed(kNotStored); });
}

AdminResult UserAdmin::DeleteGroup(int32_t groupId) {
  return Update([&] {
    return store_.DeleteGroup(groupId) ? AdminResult{} : Failed("The group could not be deleted.");
  });
}

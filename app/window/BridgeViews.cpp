/*
 * Exchanges data with the service through two named shared memory regions: activity rows are read
 * from one and a single command is left in the other. Each read or write first makes sure its
 * region is mapped and still the one the name refers to, then takes that region's named lock for a
 * limited time. Failures come back as an empty result or an errno value, and the reason for a
 * refused mapping is kept for the window to show.
 */
#include "app/window/BridgeViews.h"

#include <cerrno>
#include <cstring>

#include "common/SystemInfo.h"
#include "platform/NamedLock.h"

void BridgeViews::OpenBridgeViews() {
  shareError_.clear();
  activity_.Reset();
  command_.Reset();
  Refresh(activity_, kActivityRegionName, false);
  Refresh(command_, kCommandRegionName, true);
}

bool BridgeViews::ServicePublishes() {
  // Uses a view of its own, so asking does not disturb the mapped ones.
  platform::SharedMemory probe;
  return probe.Open(platform::SharedMemoryName(kActivityRegionName), kBridgeRegionSize, false) == 0;
}

void BridgeViews::CloseBridgeViews() {
  activity_.Reset();
  command_.Reset();
}

void BridgeViews::Refresh(platform::SharedMemory& view, std::string_view base, bool writable) {
  // After a service restart the old mapping is still readable but the name leads to a new region,
  // so being mapped is not enough.
  if (view.IsMapped() && view.StillNamed()) return;
  const std::string name = platform::SharedMemoryName(base);
  const int err = view.Open(name, kBridgeRegionSize, writable);
  // A missing region is the normal case of no service and records no reason.
  if (err == 0 || err == ENOENT) return;
  shareError_ = err == EPERM ? "The shared memory " + name +
                                   " is not owned by this user or root, or others may write it"
                             : "The shared memory " + name + ": " + GetErrorText(err);
}

std::optional<std::vector<ActivityRecord>> BridgeViews::ReadActivityRows() {
  Refresh(activity_, kActivityRegionName, false);
  if (!activity_.IsMapped()) return std::nullopt;
  // The bytes are copied under the lock and parsed after it is released, which keeps the service's
  // wait short.
  std::vector<char> copy(kBridgeUsedSize);
  {
    const platform::NamedLock lock(kActivityLockName, kBridgeLockWait);
    if (!lock.Held()) return std::nullopt;
    std::memcpy(copy.data(), activity_.Data(), kBridgeUsedSize);
  }
  return ::ReadActivityRows(copy);
}

int BridgeViews::WriteBridgeCommand(const BridgeCommand& command) {
  return Write(command, true);
}

int BridgeViews::QueueBridgeCommand(const BridgeCommand& command) {
  return Write(command, false);
}

int BridgeViews::Write(const BridgeCommand& command, bool replace) {
  const std::string text = FormatBridgeCommand(command);
  // The extra byte is the terminating zero, so the longest text is kBridgeUsedSize - 1 bytes.
  if (text.size() + 1 > kBridgeUsedSize) return EMSGSIZE;
  Refresh(command_, kCommandRegionName, true);
  if (!command_.IsMapped()) return ENOENT;
  const platform::NamedLock lock(kCommandLockName, kBridgeLockWait);
  if (!lock.Held()) return EWOULDBLOCK;
  // A zero first byte marks the region as empty. The test has to be made under the lock, or
  // another command could arrive between it and the write.
  if (!replace && command_.Data()[0] != '\0') return EBUSY;
  // Clearing first supplies the terminating zero and removes the tail of a longer earlier command.
  std::memset(command_.Data(), 0, kBridgeUsedSize);
  std::memcpy(command_.Data(), text.data(), text.size());
  return 0;
}

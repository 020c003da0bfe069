#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/service/BridgeFormat.h"
#include "platform/SharedMemory.h"

// A GUI process's side of the bridge: it maps the regions the service of its site made (never
// makes them), reads the activity rows and leaves commands. Used by the main window, its worker
// and the ban list dialog.
class BridgeViews {
public:
  // Maps the activity region for reading and the command region for writing. A missing region
  // means no service runs; a region refused (owned by another user than this one and root, or
  // writable by others) or failing otherwise leaves its reason in ShareError.
  void OpenBridgeViews();
  void CloseBridgeViews();
  // Whether a service of the site publishes its rows: its activity region is there and may be
  // read (also by a member of the site's administrators' group, who cannot see its state files).
  [[nodiscard]] static bool ServicePublishes();

  [[nodiscard]] const platform::SharedMemory& GetActivityView() const { return activity_; }
  [[nodiscard]] const platform::SharedMemory& GetCommandView() const { return command_; }
  // The reason of the last refused or failed opening ("" when none), for "Share error".
  [[nodiscard]] const std::string& ShareError() const { return shareError_; }

  // The service's rows; nothing when no service runs or its lock was not had in time. A region
  // the service made anew (after a restart) is mapped again first.
  [[nodiscard]] std::optional<std::vector<ActivityRecord>> ReadActivityRows();
  // Leaves the command for the service's next pass: 0; ENOENT when no service runs, EWOULDBLOCK
  // when its lock was not had in time, EMSGSIZE when the text does not fit (it is never cut).
  [[nodiscard]] int WriteBridgeCommand(const BridgeCommand& command);
  // As WriteBridgeCommand, but a command the service has not taken yet stays: EBUSY then.
  [[nodiscard]] int QueueBridgeCommand(const BridgeCommand& command);

private:
  [[nodiscard]] int Write(const BridgeCommand& command, bool replace);
  // Maps the region again when it is not mapped or its name now names another object.
  void Refresh(platform::SharedMemory& view, std::string_view base, bool writable);

  platform::SharedMemory activity_;
  platform::SharedMemory command_;
  std::string shareError_;
};

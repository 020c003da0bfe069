#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

// The site's administrators' group: the service gives it its runtime folder and the objects its
// windows use (shared regions, bridge locks, bus socket), so a window of a member of the group
// can use them when the service runs as another account. Without it everything stays private.

// The id of the group `name`; nothing when it is empty or unknown.
[[nodiscard]] std::optional<gid_t> LookupGroup(std::string_view name);

// Gives the group the runtime folder (group-owned, 02770) and, when the runtime folder lies in
// the data folder, passage through the data folder (group-owned, 0710). 0 or the errno.
[[nodiscard]] int ShareSiteFolders(gid_t group);

// Gives the group reading and writing of an object the site made: its group, mode 0660. 0 or
// the errno.
[[nodiscard]] int ShareWithGroup(int fd, gid_t group);

// Whether this process is a member of the group (its effective or a supplementary group).
[[nodiscard]] bool IsGroupMember(gid_t group);

// Whether an object of the site (a shared region) with this status may be used: nobody else may
// write it, and it is owned by this process's user or root; or it is owned by the owner of the
// runtime folder, with the folder's group, which may write it, the folder was given to that
// group (ShareSiteFolders), and this process is that owner, root or a member of the group.
[[nodiscard]] bool TrustedSiteObject(const struct stat& info);

}  // namespace platform

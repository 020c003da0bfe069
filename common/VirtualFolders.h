#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CUT_StringList;

// Virtual folders and the mapping of client paths. A virtual folder entry of a CUT_StringList
// holds the name clients see (text 1), the physical folder it shows (text 2) and the mapped
// folder, the folder of the user's tree in which the name is shown (text 3). Only the first
// kMaxVirtualFolders entries of a list are looked at. Names compare without regard to case;
// real paths compare exactly.

inline constexpr int kMaxVirtualFolders = 199;
// Longest local path a mapping builds.
inline constexpr size_t kMaxLocalPath = 4095;

// Index of the first entry named `name`; -1 when none does or when `context` is "." or "..".
[[nodiscard]] int FindVirtualPath(const CUT_StringList& list, std::string_view name,
                                  std::string_view context);

// Index of the first entry whose physical folder is `folder` (both in folder form); -1 when none.
[[nodiscard]] int FindPermissionPath(const CUT_StringList& list, std::string_view folder);

// The local folder a client path names: a piece that names a virtual folder restarts the path at
// its physical folder; otherwise an absolute path starts at `root` and a relative one at
// `current`. Each further component is appended as it stands ("." and ".." included: the rights
// check resolves them). nullopt when the result would pass kMaxLocalPath.
[[nodiscard]] std::optional<std::string> VirtualToPhysicalPath(const CUT_StringList& list,
                                                               std::string_view root,
                                                               std::string_view current,
                                                               std::string_view clientPath);

// The client form ("/...") of the local folder `local` under `home`, with virtual folders shown
// by their names.
[[nodiscard]] std::string PhysicalToVirtualPath(const CUT_StringList& list, std::string_view home,
                                                std::string_view local);

// 0 when `path` is empty or lies inside `home` (whole components of the real paths, ".."
// resolved); 1 otherwise, and always 1 for a non-empty path when `checkOff` is set. `current`
// is not used.
[[nodiscard]] int IsOutsideFolder(bool checkOff, std::string_view path, std::string_view home,
                                  std::string_view current);

// `templ` with "%HOME%" and "%home%" replaced by `home` and "%USER%" and "%user%" by `user`,
// made a folder path.
[[nodiscard]] std::string ExpandHomeUserVars(std::string_view templ, std::string_view home,
                                             std::string_view user);

#pragma once

#include <optional>
#include <string>
#include <string_view>

class CUT_FTPThread;

// Client paths of the file commands, transfers and listings turned into real local paths inside
// the area the session may reach (CUT_FTPThread::ConfineLocalPath), and the rights test the
// commands share.
namespace ftp {

// The real path of `clientPath` taken from the current folder: links resolved, a new file named
// in its real folder. nullopt when it cannot be mapped or leaves the session's area.
[[nodiscard]] std::optional<std::string> ConfinedPath(CUT_FTPThread& session, std::string_view clientPath);
// The same from the folder `base` instead of the current folder.
[[nodiscard]] std::optional<std::string> ConfinedPathFrom(CUT_FTPThread& session, std::string_view base,
                                                          std::string_view clientPath);

// The entry `clientPath` names itself: its folder's real, confined path and its own last name,
// so a link is deleted, renamed or removed rather than its target. nullopt when it cannot be
// mapped, its folder leaves the area, or it names no entry ("/", "." or "..").
[[nodiscard]] std::optional<std::string> ConfinedEntryPath(CUT_FTPThread& session, std::string_view clientPath);

// The folder part of a path, up to and including its last "/"; empty without one.
[[nodiscard]] std::string FolderPart(std::string_view path);
// `path` with one "/" at its end.
[[nodiscard]] std::string AsFolder(std::string_view path);

// The rights check allows `kind` on `path`, or the session is a directory login without rights.
[[nodiscard]] bool MayAccess(CUT_FTPThread& session, const std::string& path, int kind);
// The same for the folder part of `path`.
[[nodiscard]] bool MayAccessFolderOf(CUT_FTPThread& session, const std::string& path, int kind);

}  // namespace ftp

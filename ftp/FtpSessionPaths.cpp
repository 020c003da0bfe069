/*
 * Maps client paths to local ones and then confines them, giving up at the first step that fails,
 * so callers get either a confined path or nothing. The rights test is separate: a path returned
 * here has not been checked for access yet.
 */
#include "ftp/FtpSessionPaths.h"

#include "ftp/CUT_FTPThread.h"

namespace ftp {

std::optional<std::string> ConfinedPathFrom(CUT_FTPThread& session, std::string_view base,
                                            std::string_view clientPath) {
  // Goes in as the starting folder and is then used as the mapped path.
  std::string local(base);
  if (session.ClientPathToLocal(local, clientPath) != 1) return std::nullopt;
  std::string real;
  if (!session.ConfineLocalPath(local, real)) return std::nullopt;
  return real;
}

std::optional<std::string> ConfinedPath(CUT_FTPThread& session, std::string_view clientPath) {
  return ConfinedPathFrom(session, session.CurrentFolder(), clientPath);
}

std::optional<std::string> ConfinedEntryPath(CUT_FTPThread& session, std::string_view clientPath) {
  std::string local = session.CurrentFolder();
  if (session.ClientPathToLocal(local, clientPath) != 1) return std::nullopt;
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  const size_t slash = local.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = local.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string folder;
  // Only the folder is confined, and the name is joined afterwards; confining the whole path would
  // follow a link in the last place.
  if (!session.ConfineLocalPath(local.substr(0, slash + 1), folder)) return std::nullopt;
  return AsFolder(folder) + name;
}

std::string FolderPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string AsFolder(std::string_view path) {
  std::string folder(path);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool MayAccess(CUT_FTPThread& session, const std::string& path, int kind) {
  return session.CheckPathAccess(path, kind) == 1 || session.IsDirectoryLoginUnrestricted();
}

bool MayAccessFolderOf(CUT_FTPThread& session, const std::string& path, int kind) {
  // A path ending in "/" counts as its own folder: "/a/b/" is tested as "/a/b/", but "/a/b" as
  // "/a/".
  return MayAccess(session, FolderPart(path), kind);
}

}  // namespace ftp

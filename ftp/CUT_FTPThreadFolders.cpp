// Folder state of the FTP session: client paths to local paths, confinement, folder changes
// through virtual folders, the rights check, and CWD, CDUP and PWD.
//
// Client paths are made canonical lexically; every decision is then taken on the real,
// symlink-resolved path. A locked user stays inside the locked home folder and the virtual
// folders the session has entered; other users go where the rights check lets them.

#include <filesystem>
#include <system_error>

#include "common/CActivityLog.h"
#include "common/CRegFuncSrvr.h"
#include "common/PathConfinement.h"
#include "common/PathHelpers.h"
#include "common/PathRights.h"
#include "common/TextEdits.h"
#include "common/VirtualFolders.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpText.h"

using namespace ftp;

namespace {

// Answers of MayEnterFolder.
constexpr int kMayEnter = 1;
constexpr int kRefused = 0;
constexpr int kLeavesHome = -1;

// Most characters of a client path a handler works on.
constexpr size_t kMaxClientPath = 256;

std::string FolderForm(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The lexical canonical form of an absolute path; a folder form stays one, a file path keeps
// no trailing "/".
std::string LexicalPath(std::string_view path) {
  std::string folder = LexicalFolderPath(path);
  const bool folderGiven = !path.empty() && path.back() == '/';
  if (!folderGiven && folder.size() > 1) folder.pop_back();
  return folder;
}

// The real path of an existing file or folder (folders in folder form), or of a new one: its
// real parent with the last name appended. nullopt when not even the parent resolves.
std::optional<std::string> RealPathOf(std::string_view lexical) {
  std::error_code error;
  const std::filesystem::path given{std::string(lexical)};
  if (std::filesystem::exists(std::filesystem::symlink_status(given, error))) {
    const std::filesystem::path real = std::filesystem::canonical(given, error);
    if (error) return std::nullopt;
    const bool folder = std::filesystem::is_directory(real, error);
    return folder ? FolderForm(real.string()) : real.string();
  }
  std::optional<std::string> parent = RealNewFolderPath(lexical);
  if (!parent) return std::nullopt;
  if (!lexical.empty() && lexical.back() != '/' && parent->size() > 1) parent->pop_back();
  return parent;
}

}  // namespace

// ---- Folder state --------------------------------------------------------------------------

bool CUT_FTPThread::IsDirectoryLoginUnrestricted() const { return directoryLogin_ && !directoryRights_; }

int CUT_FTPThread::CheckPathAccess(const std::string& path, int kind) {
  const AccountToken* token = logonToken_ ? &*logonToken_ : nullptr;
  return ftpServer_->Store().CheckPathPermission(user_, path, kind, rootFolder_, token);
}

int CUT_FTPThread::CheckParentAccess(const std::string& path, int kind) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 1;
  const std::string parent = path.substr(0, slash + 1);
  if (CheckPathAccess(parent, kind) != 1 && !IsDirectoryLoginUnrestricted()) return 0;
  return 1;
}

int CUT_FTPThread::CheckParentAccessOrRefuse(const std::string& path, int kind, bool reply) {
  if (CheckParentAccess(path, kind) != 0) return 1;
  if (reply) Refuse("550 Access is denied...\r\n");
  return 0;
}

std::string CUT_FTPThread::ResolveRootFolder() {
  if (homeLocked_ && !lockedHome_.empty()) return lockedHome_;
  return IsOutsideFolder(homeLocked_, lockedHome_, rootFolder_, currentFolder_) != 0 ? lockedHome_
                                                                                    : rootFolder_;
}

int CUT_FTPThread::ClientPathToLocal(std::string& local, std::string_view clientPath) {
  std::string client = ToBackslashPath(clientPath.substr(0, std::min(clientPath.size(), kMaxFolderPath)));
  const size_t start = client.find_first_not_of(' ');
  client.erase(0, start == std::string::npos ? client.size() : start);
  std::string path;
  if (!client.empty() && client.front() == '/') {
    path = ResolveRootFolder();
    if (!path.empty() && path.back() == '/') client.erase(0, 1);
  } else {
    path = FolderForm(local);
  }
  path += client;
  if (path.size() > kMaxFolderPath) return 0;
  local = LexicalPath(path);
  return 1;
}

bool CUT_FTPThread::ConfineLocalPath(std::string_view local, std::string& real) {
  const std::optional<std::string> resolved = RealPathOf(LexicalPath(local));
  if (!resolved) return false;
  real = *resolved;
  if (!homeLocked_) return true;
  const std::string inside = FolderForm(real);
  if (IsWithinFolder(inside, LockedArea())) return true;
  for (int i = 0; i < sessionFolders_.EntryCount(); ++i) {
    const std::string* name = nullptr;
    const std::string* path = nullptr;
    const std::string* mapped = nullptr;
    if (!sessionFolders_.GetEntry(i, &name, &path, &mapped) || path == nullptr) continue;
    if (IsWithinFolder(inside, ComparableFolderPath(*path))) return true;
  }
  return false;
}

// ---- Folder change -------------------------------------------------------------------------

// Step into the virtual folders the pieces of `rest` name: `folder` becomes the last one's
// physical folder and `rest` what follows its name.
int CUT_FTPThread::ChangeIntoVirtualFolder(std::string& rest, std::string& folder, bool& found) {
  CUT_StringList& domainFolders = ftpServer_->VirtualFolders();
  const std::string pieces = rest;
  size_t at = 0;
  while (at < pieces.size()) {
    const size_t end = std::min(pieces.find('/', at), pieces.size());
    const std::string piece = pieces.substr(at, std::min(end - at, kMaxClientPath));
    at = end + 1;
    if (piece.empty() || FindVirtualPath(domainFolders, piece, piece) < 0) continue;
    int index = FindVirtualPath(sessionFolders_, piece, piece);
    const std::string* name = nullptr;
    const std::string* physical = nullptr;
    const std::string* mapped = nullptr;
    const bool inSession = index >= 0;
    const CUT_StringList& source = inSession ? sessionFolders_ : domainFolders;
    const int sourceIndex = inSession ? index : FindVirtualPath(domainFolders, piece, piece);
    if (!source.GetEntry(sourceIndex, &name, &physical, &mapped) || physical == nullptr ||
        physical->empty() || mapped == nullptr || mapped->empty()) {
      continue;
    }
    if (!inSession) {
      sessionFolders_.AddEntry(*name, ComparableFolderPath(*physical), *mapped);
      index = sessionFolders_.EntryCount() - 1;
      (void)sessionFolders_.GetEntry(index, &name, &physical, &mapped);
    }
    (void)sessionFolders_.SetEntryExtra(index, currentFolder_);
    folder = *physical;
    const size_t named = rest.find(piece);
    rest = named == std::string::npos ? std::string() : rest.substr(named + piece.size());
    found = true;
    if (currentFolder_ == *physical) break;
  }
  return 1;
}

int CUT_FTPThread::ChangeDirectory(std::string_view path) {
  std::string rest(path.substr(0, std::min(path.size(), kMaxClientPath)));
  std::string folder;
  bool found = false;
  (void)ChangeIntoVirtualFolder(rest, folder, found);

  rest = ToBackslashPath(rest);
  const size_t start = rest.find_first_not_of(' ');
  rest.erase(0, start == std::string::npos ? rest.size() : start);
  if (!found) {
    if (!rest.empty() && rest.front() == '/') {
      rest.erase(0, 1);
      folder = ResolveRootFolder();
    } else {
      folder = currentFolder_;
    }
  }
  folder = FolderForm(folder);
  size_t at = 0;
  while (at < rest.size()) {
    const size_t end = std::min(rest.find('/', at), rest.size());
    if (end > at) folder += rest.substr(at, end - at) + "/";
    at = end + 1;
    if (folder.size() > kMaxFolderPath) return 0;
  }
  if (!found && rest == "..") {
    int index = FindPermissionPath(sessionFolders_, currentFolder_);
    const std::string* back = index >= 0 ? sessionFolders_.EntryExtra(index) : nullptr;
    if (back != nullptr && !back->empty()) folder = *back;
  }
  ReplaceControlChars(folder);

  int error = 0;
  const std::optional<std::string> real = RealFolderPath(LexicalFolderPath(folder), &error);
  if (!real) return 0;
  const int entry = MayEnterFolder(*real, found);
  if (entry == kLeavesHome) {
    const std::string home = LockedArea();
    (void)LogSessionEvent(kLogCommandDetails, "Current dir not within locked home dir, resetting from '" +
                                                  NeutralizeClientText(*real) + "' to '" +
                                                  NeutralizeClientText(home) + "'...");
    currentFolder_ = home;
    return 550;
  }
  if (entry != kMayEnter) return 550;
  currentFolder_ = *real;
  if (ftpServer_->ActivityLog().IsOn()) {
    (void)LogSessionEvent(kLogCommandDetails,
                          "Directory set to '" + NeutralizeClientText(currentFolder_) + "'");
  }
  return 1;
}

// Whether the session may make `real` its current folder: a locked user inside the locked home
// without a rights check; a locked user in a virtual folder the session entered, and any other
// user, when the rights check lets the user list the folder.
int CUT_FTPThread::MayEnterFolder(const std::string& real, bool throughVirtualFolder) {
  if (!throughVirtualFolder && homeLocked_) {
    if (IsWithinFolder(real, LockedArea())) return kMayEnter;
    std::string confined;
    if (!ConfineLocalPath(real, confined)) return kLeavesHome;
  }
  const bool allowed = CheckPathAccess(real, kAccessList) == kRightAllowed || IsDirectoryLoginUnrestricted();
  return allowed ? kMayEnter : kRefused;
}

std::string CUT_FTPThread::LockedArea() const {
  return ComparableFolderPath(lockedHome_.empty() ? rootFolder_ : lockedHome_);
}

// ---- Commands ------------------------------------------------------------------------------

void CUT_FTPThread::OnCwd() {
  std::string_view given = RestOfLine(commandLine_);
  if (given.empty()) given = "/";
  const std::string path = FromClientText(given, kMaxClientPath);
  if (HasControlChars(path)) {
    (void)LogSessionEvent(kLogCommandDetails, "Invalid chars detected...");
    Refuse("550 CWD failed, path not found\r\n");
    return;
  }
  const size_t start = path.find_first_not_of(" \t");
  const int changed = ChangeDirectory(start == std::string::npos ? std::string_view() : std::string_view(path).substr(start));
  if (changed == 1) {
    Reply("250 CWD command successful\r\n");
  } else if (changed == 550) {
    Refuse("550 Access denied...\r\n");
  } else {
    Refuse("550 CWD failed, path not found\r\n");
  }
}

void CUT_FTPThread::OnCdup() {
  if (ChangeDirectory("..") == 1) {
    Reply("250 CWD command successful\r\n");
    return;
  }
  Refuse("550 Access is denied...\r\n");
}

std::string CUT_FTPThread::ClientPathOfCurrentFolder() {
  const bool inSession = FindPermissionPath(sessionFolders_, currentFolder_) >= 0;
  const CUT_StringList& list = inSession ? sessionFolders_ : ftpServer_->VirtualFolders();
  return PhysicalToVirtualPath(list, ResolveRootFolder(), currentFolder_);
}

void CUT_FTPThread::OnPwd() {
  const std::string client = ClientPathOfCurrentFolder();
  Reply("257 \"" + QuoteReplyPath(ToClientText(client)) + "\" is current directory\r\n");
  if (ftpServer_->ActivityLog().IsOn()) {
    (void)LogSessionEvent(kLogCommandDetails, "Current directory '" + NeutralizeClientText(client) + "'");
  }
}

/*
 * Asks the platform whether a system account may act on a folder, turning the access kind into a
 * mode mask and the platform's error number into a right and a reason text. One check goes by
 * path, the other by an open descriptor, and both leave `reason` untouched when access is allowed.
 */
#include "accounts/AccountAccess.h"

#include <unistd.h>

#include "accounts/PathRights.h"
#include "common/SystemInfo.h"

namespace {

int ModeOfKind(int kind) {
  switch (kind) {
    case kAccessRead:
    case kAccessList:
      return R_OK | X_OK;
    case kAccessWrite:
    case kAccessAppend:
    case kAccessDelete:
    case kAccessRemoveFolder:
    case kAccessMakeFolder:
      return W_OK | X_OK;
    default:
      return R_OK | W_OK;
  }
}

// The folder whose rights a kind needs: the parent of a folder about to be made.
std::string TargetFolder(std::string_view resolved, int kind) {
  std::string folder(resolved);
  // Other kinds are judged on the folder itself. For a folder to be made, "/srv/a/new/" loses its
  // end slash and is cut after the last slash left, giving "/srv/a/"; "/new" gives "/".
  if (kind != kAccessMakeFolder) return folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string("/") : folder.substr(0, slash + 1);
}

}  // namespace

int CheckAccountFolderAccess(const platform::AccountIds& ids, std::string_view resolved, int kind,
                             std::string& reason) {
  const std::string folder = TargetFolder(resolved, kind);
  const int error = platform::AccessAsAccount(ids, folder, ModeOfKind(kind));
  if (error == 0) return kRightAllowed;
  reason = "Could not access - " + folder + " (" + GetErrorText(error) + ")\r\n";
  return kRightRefused;
}

int CheckAccountOpenedFolderAccess(const platform::AccountIds& ids, int folderFd,
                                   std::string_view path, int kind, std::string& reason) {
  const int error = platform::AccessAsAccountAt(ids, folderFd, ModeOfKind(kind));
  if (error == 0) return kRightAllowed;
  reason = "Could not access - " + TargetFolder(path, kind) + " (" + GetErrorText(error) + ")\r\n";
  return kRightRefused;
}

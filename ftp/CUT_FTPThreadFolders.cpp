// Folder commands of the FTP session: CWD, CDUP and PWD over the session's file area, and the
// rights check the area judges with.

#include "accounts/PathRights.h"
#include "common/CActivityLog.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpText.h"
#include "store/CRegFuncSrvr.h"
#include "text/TextEdits.h"

using namespace ftp;

// ---- Folder state --------------------------------------------------------------------------

bool CUT_FTPThread::IsDirectoryLoginUnrestricted() const { return directoryLogin_ && !directoryRights_; }

// The store judges the path for this user, and its result goes back unchanged; the reason it fills
// in is used only for the log. SetUpArea hands this method to the area, so the area's rights
// checks come back here.
int CUT_FTPThread::CheckPathAccess(const std::string& path, int kind, int openedFolder) {
  // Null when the session holds no logon token; otherwise it points into logonToken_, so it is
  // good only while that member stays set.
  const AccountToken* token = logonToken_ ? &*logonToken_ : nullptr;
  std::string reason;
  const int result = ftpServer_->Store().CheckPathPermission(user_, path, kind, area_.Root(), token,
                                                             &reason, openedFolder);
  for (const std::string& line : RefusalLogLines(reason))
    (void)LogSessionEvent(RefusalLogKind(kind), line);
  return result;
}

// Both callbacks capture this, so they must not be called after the session object is gone. They
// have to be set before the area can judge a path by the session's rights.
void CUT_FTPThread::SetUpArea() {
  area_.SetRights([this](const std::string& path, int kind,
                         int openedFolder) { return CheckPathAccess(path, kind, openedFolder); },
                  [this] { return IsDirectoryLoginUnrestricted(); });
  area_.SetShortageReport([this](const std::string& path, int error) {
    LogDescriptorShortage("Could not open '" + NeutralizeClientText(path) + "'", error);
  });
}

// Returns the area's own code: 1 when the folder changed, which OnCwd and OnCdup turn into
// replies.
int CUT_FTPThread::ChangeDirectory(std::string_view path) {
  std::string resetFrom;
  const int changed = area_.ChangeFolder(path, ftpServer_->VirtualFolders(), resetFrom);
  // Logged whatever the result is. CurrentFolder() is read after the change, so it names the
  // folder the session was reset to.
  if (!resetFrom.empty()) {
    (void)LogSessionEvent(kLogCommandDetails,
                          "Current dir not within locked home dir, resetting from '" +
                              NeutralizeClientText(resetFrom) + "' to '" +
                              NeutralizeClientText(area_.CurrentFolder()) + "'...");
  }
  if (changed == 1 && ftpServer_->ActivityLog().IsOn()) {
    (void)LogSessionEvent(kLogCommandDetails,
                          "Directory set to '" + NeutralizeClientText(area_.CurrentFolder()) + "'");
  }
  return changed;
}

// ---- Commands ------------------------------------------------------------------------------

void CUT_FTPThread::OnCwd() {
  std::string_view given = RestOfLine(commandLine_);
  // CWD without an argument goes to the client's root.
  if (given.empty()) given = "/";
  const std::string path = FromClientText(given, session::FileArea::kMaxClientPath);
  // Checked before the area is asked, so a refused name leaves the current folder as it was.
  if (HasControlChars(path)) {
    (void)LogSessionEvent(kLogCommandDetails, "Invalid chars detected...");
    Refuse("550 CWD failed, path not found\r\n");
    return;
  }
  // Leading blanks and tabs are dropped: " \tpub" gives start 2 and "pub". A path of blanks alone
  // gives npos, which substr would throw on, so an empty path is passed instead.
  const size_t start = path.find_first_not_of(" \t");
  const int changed = ChangeDirectory(start == std::string::npos ? std::string_view() : std::string_view(path).substr(start));
  if (changed == 1) {
    Reply("250 CWD command successful\r\n");
  } else if (changed == session::FileArea::kChangeRefused) {
    Refuse("550 Access denied...\r\n");
  } else {
    Refuse("550 CWD failed, path not found\r\n");
  }
}

// Unlike CWD, every result other than 1 gets the same refusal.
void CUT_FTPThread::OnCdup() {
  if (ChangeDirectory("..") == 1) {
    Reply("250 CWD command successful\r\n");
    return;
  }
  Refuse("550 Access is denied...\r\n");
}

std::string CUT_FTPThread::ClientPathOfCurrentFolder() {
  return area_.ClientPathOfCurrentFolder(ftpServer_->VirtualFolders());
}

void CUT_FTPThread::OnPwd() {
  const std::string client = ClientPathOfCurrentFolder();
  // The path is quoted after conversion to the client's text, so the quoting applies to what is
  // sent.
  Reply("257 \"" + QuoteReplyPath(ToClientText(client)) + "\" is current directory\r\n");
  if (ftpServer_->ActivityLog().IsOn()) {
    (void)LogSessionEvent(kLogCommandDetails, "Current directory '" + NeutralizeClientText(client) + "'");
  }
}

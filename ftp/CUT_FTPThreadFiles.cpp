// File commands of the FTP session that need no data connection: MKD, RMD, DELE (also with
// wildcards), RNFR and RNTO, MDTM and MFMT, SIZE, STAT with a path, XCRC and SITE CHMOD.
//
// Entries are deleted, renamed and removed by their own names inside their real folder, so a
// link is acted on itself and never its target; a rename never replaces an existing entry.
// File times are in UTC (RFC 3659).

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "accounts/PathRights.h"
#include "common/CActivityLog.h"
#include "common/FileHelpers.h"
#include "common/PathConfinement.h"
#include "common/VirtualFolders.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpCommands.h"
#include "ftp/FtpCrc.h"
#include "ftp/FtpListingFormat.h"
#include "ftp/FtpNamePattern.h"
#include "ftp/FtpText.h"
#include "text/TextEdits.h"

using namespace ftp;
using session::AreaEntry;
using session::AreaFile;
using session::AreaReach;
using session::DirEntry;
using session::FileArea;
using session::FileOp;
using session::FolderPart;
using session::ReachState;

namespace {

// XCRC reads this much at a time and looks at the control connection this often.
constexpr size_t kCrcBlock = 1024 * 1024;
constexpr auto kCrcCheckInterval = std::chrono::seconds(5);
// Digits of a time given to MDTM or MFMT.
constexpr size_t kTimeDigits = 14;

// The line from its `index`-th blank-separated piece on (0 = the command word); empty when it has
// fewer pieces.
std::string_view RestFromPiece(std::string_view line, size_t index) {
  size_t at = 0;
  for (size_t piece = 0;; ++piece) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size() || piece == index) return line.substr(at);
    while (at < line.size() && line[at] != ' ') ++at;
  }
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Seconds since 1970 of a YYYYMMDDHHMMSS time in UTC; a later hour, minute or second carries into
// the next unit. nullopt for a year outside 1901 to 3949, a month outside 1 to 12 or a day
// outside 1 to 31.
std::optional<int64_t> ParseTimeDigits(std::string_view text) {
  if (text.size() != kTimeDigits || !AllDigits(text)) return std::nullopt;
  std::tm fields{};
  const int year = Number(text.substr(0, 4));
  const int month = Number(text.substr(4, 2));
  const int day = Number(text.substr(6, 2));
  if (year < 1901 || year > 3949 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = Number(text.substr(8, 2));
  fields.tm_min = Number(text.substr(10, 2));
  fields.tm_sec = Number(text.substr(12, 2));
  return static_cast<int64_t>(::timegm(&fields));
}

// The rest of the line after the command word, leading blanks dropped.
std::string_view PathText(std::string_view line) {
  std::string_view rest = RestOfLine(line);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

}  // namespace

// ---- Paths of the time, size and status commands -------------------------------------------

bool CUT_FTPThread::ResolveFilePath(std::string_view text, FileOp op, AreaEntry& target) {
  const size_t slash = text.rfind('/');
  const std::string_view folderText = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
  std::string name = FromClientText(slash == std::string_view::npos ? text : text.substr(slash + 1));
  std::string folder = area_.CurrentFolder();
  if (!folderText.empty()) {
    const std::string clientFolder = FromClientText(folderText);
    const CUT_StringList& entered = area_.EnteredFolders();
    const bool inSession = FindVirtualPath(entered, clientFolder, area_.CurrentFolder()) >= 0;
    const CUT_StringList& list = inSession ? entered : FtpServer()->VirtualFolders();
    const std::optional<std::string> mapped =
        VirtualToPhysicalPath(list, area_.ClientRoot(), area_.CurrentFolder(), clientFolder);
    if (!mapped) {
      Refuse("550 Can't check for file existence...\r\n");
      return false;
    }
    folder = *mapped;
  }
  ReplaceControlChars(name);
  ReplaceControlChars(folder);
  if (area_.Right(AsFolder(folder), session::RuleOf(op).right) != kRightAllowed) {
    Refuse("550 Access is denied...\r\n");
    return false;
  }
  std::string full = AsFolder(folder);
  if (area_.ClientPathToLocal(full, name) != 1) {
    Refuse("550 Error checking for file existence...\r\n");
    return false;
  }
  std::string real;
  if (!area_.May(FolderPart(full), session::RuleOf(FileOp::kRead).right) ||
      !area_.Confine(full, real) || area_.OpenEntry(real, target) != 0) {
    Refuse("550 Access is denied...\r\n");
    return false;
  }
  return true;
}

// ---- DELE ----------------------------------------------------------------------------------

int CUT_FTPThread::RemoveFile(const std::string& clientPath) {
  if (HasControlChars(clientPath)) return 0;
  const AreaReach reach = area_.Reach(FileOp::kDelete, clientPath, {.itself = true});
  if (!reach.Reached()) return 0;
  const AreaEntry& target = reach.entry;
  if (HasWildcard(target.name)) return DeleteMatchingFiles(target);
  return area_.Unlink(target) == 0 ? 1 : 0;
}

int CUT_FTPThread::DeleteMatchingFiles(const AreaEntry& pattern) {
  const std::string folder = FolderPart(pattern.real);
  const platform::FolderFd& opened = pattern.folder;
  bool allDeleted = true;
  const bool read = area_.ForEachEntry(folder, [&](const DirEntry& entry) {
    if (entry.name == "." || entry.name == ".." || !MatchesPattern(pattern.name, entry.name))
      return true;
    if (area_.Unlink(opened, entry.name, folder) != 0) allDeleted = false;
    return true;
  });
  return read && allDeleted ? 1 : 0;
}

void CUT_FTPThread::OnDele() {
  if (RemoveFile(FromClientText(RestOfLine(commandLine_))) == 1) {
    Reply("250 DELE command successful\r\n");
    return;
  }
  Refuse("550 DELE failed...\r\n");
}

// ---- MKD and RMD ---------------------------------------------------------------------------

int CUT_FTPThread::MakeDirectory(const std::string& clientPath) {
  if (HasControlChars(clientPath)) return 0;
  if (!CurrentFolderAllows(FileOp::kMakeFolder)) return 13;
  std::string local = area_.CurrentFolder();
  if (area_.ClientPathToLocal(local, clientPath) != 1) return 0;
  // The deepest level that exists must lie inside the session's area; the levels below it are
  // made, and the right to make the first of them decides.
  std::string existing = AsFolder(local);
  std::string missing;
  while (existing.size() > 1 && !IsAreaFolder(existing)) {
    existing.pop_back();
    const size_t slash = existing.rfind('/');
    missing = existing.substr(slash + 1) + "/" + missing;
    existing.erase(slash + 1);
  }
  std::string real;
  if (!area_.Confine(existing, real)) return 13;
  platform::FolderFd parent;
  if (area_.OpenFolder(real, parent) != 0) return 13;
  const std::string firstNew = AsFolder(real) + missing.substr(0, missing.find('/') + 1);
  if (!missing.empty() &&
      !area_.May(firstNew, session::RuleOf(FileOp::kMakeFolder).right, parent.get()))
    return 13;
  const int made = area_.MakeFolders(parent, real, missing);
  if (made == 0) return 1;
  (void)LogSessionEvent(kLogFolderCreation,
                        "CreateLocalDirectory failed, error " + std::to_string(made));
  return 0;
}

int CUT_FTPThread::RemoveFolder(const std::string& clientPath) {
  if (HasControlChars(clientPath)) return 0;
  const AreaReach reach = area_.Reach(FileOp::kRemoveFolder, clientPath, {.itself = true});
  if (reach.state == ReachState::kRefused) return 550;
  if (!reach.Reached()) return 0;
  return area_.RemoveFolder(reach.entry) == 0 ? 1 : 0;
}

void CUT_FTPThread::OnMkd() {
  const int made = MakeDirectory(FromClientText(RestOfLine(commandLine_)));
  if (made == 1) {
    Reply("250 MKD command successful\r\n");
  } else if (made == 13) {
    Refuse("550 MKD permission denied...\r\n");
  } else {
    Refuse("550 MKD failed...\r\n");
  }
}

void CUT_FTPThread::OnRmd() {
  if (RemoveFolder(FromClientText(RestOfLine(commandLine_))) == 1) {
    Reply("250 RMD command successful\r\n");
    return;
  }
  Refuse("550 RMD failed...\r\n");
}

// ---- RNFR and RNTO -------------------------------------------------------------------------

int CUT_FTPThread::RenamePath(const std::string& from, const std::string& to) {
  std::string source = from;
  ReplaceControlChars(source);
  const AreaReach moved = area_.Reach(FileOp::kRenameFrom, source, {.itself = true});
  if (!moved.Reached() || HasControlChars(to)) return 0;
  const AreaReach target = area_.Reach(FileOp::kRenameTo, to, {.itself = true});
  if (!target.Reached()) return 0;
  return area_.RenameNoReplace(moved.entry, target.entry) == 0 ? 1 : 0;
}

void CUT_FTPThread::OnRnfr() {
  const std::string path = FromClientText(RestOfLine(commandLine_));
  if (path.find_first_not_of(' ') == std::string::npos) {
    Refuse("501 RNFR: Invalid parameter...\r\n");
    return;
  }
  if (!CurrentFolderAllows(FileOp::kRead)) {
    Refuse("550 RNFR: Access Denied...\r\n");
    return;
  }
  renameSource_ = path;
  Reply("350 requested file action pending further information\r\n");
}

void CUT_FTPThread::OnRnto() {
  if (!CurrentFolderAllows(FileOp::kRenameTo)) {
    Refuse("550 RNTO: Access Denied...\r\n");
    return;
  }
  if (RenamePath(renameSource_, FromClientText(RestOfLine(commandLine_))) == 1) {
    Reply("250 RNTO command successful\r\n");
    return;
  }
  Refuse("550 RNTO failed...\r\n");
}

// ---- MDTM and MFMT -------------------------------------------------------------------------

int CUT_FTPThread::SetFileModifiedTime(const AreaEntry& target, int64_t seconds) {
  // A file's time: a folder's is not set here.
  const int error = target.name.empty() ? EINVAL : area_.SetModifiedTime(target, seconds);
  if (error == 0) return 1;
  (void)FtpServer()->WriteLog(kLogStatus, "SetFileTime failed, error " + std::to_string(error));
  return 0;
}

void CUT_FTPThread::OnMdtm() {
  if (commandLine_.find(' ') == std::string::npos) {
    Reply("500 Missing argument...\r\n");
    return;
  }
  const std::string first = LinePiece(commandLine_, 1);
  const bool sets = !LinePiece(commandLine_, 2).empty() && first.size() == kTimeDigits &&
                    first.front() >= '0' && first.front() <= '9';
  const std::string_view text = sets ? RestFromPiece(commandLine_, 2) : PathText(commandLine_);
  argument_ = std::string(text.substr(0, std::min(text.size(), kMaxArgument)));
  AreaEntry target;
  if (!ResolveFilePath(argument_, sets ? FileOp::kSetTimes : FileOp::kRead, target)) return;
  if (!sets) {
    DirEntry entry;
    if (!FileArea::Stat(target, entry)) {
      Reply("550 File not found...\r\n");
      return;
    }
    Reply("213 " + UtcTimeDigits(entry.modified) + "\r\n");
    return;
  }
  const std::optional<int64_t> seconds = ParseTimeDigits(first);
  if (!seconds) {
    Reply("550 File not found...\r\n");
    return;
  }
  if (SetFileModifiedTime(target, *seconds) == 0) {
    Refuse("550 Update error...\r\n");
    return;
  }
  Reply("253 File date/time updated...\r\n");
}

// ---- SIZE and STAT -------------------------------------------------------------------------

void CUT_FTPThread::OnSize() {
  const std::string_view text = PathText(commandLine_);
  if (text.empty()) {
    Reply("500 Missing argument...\r\n");
    return;
  }
  argument_ = std::string(text.substr(0, std::min(text.size(), kMaxArgument)));
  AreaEntry target;
  if (!ResolveFilePath(argument_, FileOp::kRead, target)) return;
  DirEntry entry;
  if (!FileArea::Stat(target, entry)) {
    Refuse("550 Can't check for file existence...\r\n");
    return;
  }
  if (commandId_ == kCmdSize) {
    Reply("213 " + std::to_string(entry.size) + "\r\n");
    return;
  }
  Reply("213-Status\r\n" + FormatListingLine(entry, {}, 0) + "213 End.\r\n");
}

// ---- XCRC ----------------------------------------------------------------------------------

int CUT_FTPThread::ComputeFileCrc(const std::string& clientPath) {
  std::string path = clientPath;
  RemoveChar(path, U'"');
  const AreaReach reach = area_.Reach(FileOp::kRead, path);
  if (!reach.Reached()) {
    Reply("550 Access denied...\r\n");
    return 550;
  }
  const AreaEntry& target = reach.entry;
  DirEntry entry;
  if (!FileArea::Stat(target, entry) || entry.folder) {
    Reply("550 File not found...\r\n");
    return 81;
  }
  AreaFile file;
  int error = area_.OpenRead(target, file);
  Crc32 crc;
  auto lastCheck = std::chrono::steady_clock::now();
  if (error == 0)
    error = FileArea::ReadBlocks(file, kCrcBlock, [&](const char* data, size_t size) {
      crc.Update(data, size);
      const auto now = std::chrono::steady_clock::now();
      if (now - lastCheck < kCrcCheckInterval) return true;
      lastCheck = now;
      return IsConnectionAlive() != 0 && IsDataWaiting() == 0;
    });
  if (error == ECANCELED) return 0;
  if (error != 0) {
    Reply(error == ENOENT || error == EINVAL ? "550 File not found...\r\n" : "550 File error...\r\n");
    return 81;
  }
  char reply[32];
  std::snprintf(reply, sizeof reply, "250 %" PRIX32 "\r\n", crc.Value());
  Reply(reply);
  return 1;
}

void CUT_FTPThread::OnXcrc() {
  const std::string_view text = PathText(commandLine_);
  if (text.empty()) {
    Reply("501 XCRC: Invalid parameter...\r\n");
    return;
  }
  (void)ComputeFileCrc(FromClientText(text));
}

// ---- SITE CHMOD ----------------------------------------------------------------------------

// SITE CHMOD <octal mode> <path>: sets the permission bits under the write right, or fails.
void CUT_FTPThread::SiteChmod() {
  const std::string mode = LinePiece(commandLine_, 2);
  const std::string_view text = RestFromPiece(commandLine_, 3);
  if (mode.empty() || mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos || text.empty()) {
    Refuse("501 SITE CHMOD: Invalid parameter...\r\n");
    return;
  }
  AreaEntry target;
  if (!ResolveFilePath(text, FileOp::kWrite, target)) return;
  // A folder named in folder form ("/", "sub/") is changed as an entry of the folder holding it,
  // where the right is judged: the top of the area, whose holding folder lies outside, never is.
  if (target.name.empty()) {
    const std::string folder = target.real;
    if (folder.size() < 2 || area_.OpenEntry(folder.substr(0, folder.size() - 1), target) != 0) {
      Refuse("550 SITE CHMOD failed...\r\n");
      return;
    }
  }
  if (!area_.Allows(FileOp::kWrite, target) ||
      area_.ChangeMode(target, static_cast<unsigned>(std::stoul(mode, nullptr, 8))) != 0) {
    Refuse("550 SITE CHMOD failed...\r\n");
    return;
  }
  Reply("253 Attributes modified\r\n");
}

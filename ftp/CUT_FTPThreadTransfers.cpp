// File transfers of the FTP session: RETR, STOR and APPE with the after-transfer sequence (log
// line, post-transfer command, notification, then the reply), and the transfer options TYPE,
// STRU, MODE, REST, ALLO, ABOR and OPTS.
//
// Uploads count the bytes by which each block makes the file longer against the user's quota
// before it is written, so no upload (compressed ones included), nor several at once, can write
// past it.

#include <fcntl.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>

#include "accounts/PathRights.h"
#include "common/CActivityLog.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/CUT_FTPThreadData.h"
#include "ftp/FtpText.h"
#include "net/CUT_ERR.h"
#include "text/TextEdits.h"

using namespace ftp;
using session::AreaEntry;
using session::AreaFile;
using session::AreaReach;
using session::FileArea;
using session::FileOp;
using session::ReachState;

namespace {

// Receive time-out of a data connection during an upload.
constexpr int kReceiveTimeoutMs = 300000;
// Characters of a TYPE argument that are kept.
constexpr size_t kMaxTypeArgument = 20;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The fixed buffer takes just the command word and the number; the error text and the path, whose
// lengths are not known here, are joined as strings.
std::string ErrorLine(const char* command, int code, std::string_view clientPath) {
  char head[64];
  std::snprintf(head, sizeof head, "%s failed, error %d (", command, code);
  return head + std::string(CUT_ERR::GetErrorString(code)) + "), " + NeutralizeClientText(clientPath);
}

// The path a transfer's steps name: the confined real path reached, else the mapped one.
std::string ReachedPath(const AreaReach& reach, const std::string& clientPath) {
  if (!reach.entry.real.empty()) return reach.entry.real;
  // When nothing could be mapped, the client's own text is used, so the later steps still have a
  // path to name.
  return reach.local.empty() ? clientPath : reach.local;
}

// The log line of a transfer whose file could not be opened (errno `error`).
std::string OpenFailureLine(const char* command, int error, std::string_view clientPath) {
  // Two causes get plain words of their own; every other errno is logged under the one code
  // kDsOpenFailed.
  if (error == ENOENT) return std::string(command) + " file not found";
  if (error == EISDIR) return std::string(command) + " file is a directory";
  return ErrorLine(command, CUT_ERR::kDsOpenFailed, clientPath);
}

// The log line of an upload whose file was removed or replaced before it ended: it stored nothing.
std::string LostLine(const char* command, std::string_view clientPath) {
  return std::string(command) +
         " failed, the file was removed or replaced while it was uploaded, " +
         NeutralizeClientText(clientPath);
}

std::string BytesLine(const char* command, int64_t bytes) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %" PRId64 " bytes", command, bytes);
  return line;
}

}  // namespace

// ---- Transfer services ---------------------------------------------------------------------

void CUT_FTPThread::SendTransferComplete(int64_t bytes) {
  const FtpServerSettings& settings = FtpServer()->Settings();
  const int limit = settings.listingLimit;
  // A listingLimit of 0 means no limit. With a limit of 100, a listing that stopped at 100 entries
  // is answered with "(limit 100 reached)".
  const bool limited = limit != 0 && transferCount_ != 0 && transferCount_ >= limit;
  // The longest form, with both numbers at full width, stays under 100 characters.
  char reply[160];
  if (!settings.byteCountInReply) {
    if (limited) {
      std::snprintf(reply, sizeof reply, "226 Transfer Complete (limit %d reached).\r\n", transferCount_);
    } else {
      std::snprintf(reply, sizeof reply, "226 Transfer Complete\r\n");
    }
  } else if (limited) {
    std::snprintf(reply, sizeof reply, "226 Transfer Complete. %" PRId64 " bytes transferred (limit %d reached).\r\n",
                  bytes, transferCount_);
  } else {
    std::snprintf(reply, sizeof reply, "226 Transfer Complete. %" PRId64 " bytes transferred.\r\n", bytes);
  }
  Reply(reply);
}

// Works on *dataConnection_, so it may be called only after OpenDataConnection has returned 0, and
// before the first byte of the file moves.
void CUT_FTPThread::ApplyTransferSettings(bool upload) {
  const FtpServerSettings& settings = FtpServer()->Settings();
  CUT_FTPThreadData& data = *dataConnection_;
  data.SetModeZ(ModeZ());
  data.SetCompressionLevel(CompressionLevel());
  // The directions swap: what the user uploads is what the server receives. Negative speeds are
  // passed on as 0.
  data.SetReceiveRates(user_.uploadSpeed > 0 ? user_.uploadSpeed : 0, 0);
  data.SetSendRates(user_.downloadSpeed > 0 ? user_.downloadSpeed : 0, 0);
  // 300000 ms is five minutes without data from the client. A download keeps the time-out the
  // connection already has.
  if (upload) (void)data.SetReceiveTimeout(kReceiveTimeoutMs);
  data.SetBlockSizes(settings.sendBuffer > 0 ? settings.sendBuffer : 0,
                     settings.receiveBuffer > 0 ? settings.receiveBuffer : 0);
  if (settings.nagleOff) data.SetNoDelay();
}

// Returns 1 for success, kDataConnectionFailed, or 0 or 550 for other failures; AfterTransfer
// turns the result into the final reply. The file is opened before the 150 and the data
// connection, so a missing file costs the client no connection.
int CUT_FTPThread::SendFileToClient(const std::string& clientPath, int64_t restartOffset) {
  transferredBytes_ = 0;
  std::string text = clientPath;
  ReplaceControlChars(text);
  const AreaReach reach = area_.Reach(FileOp::kRead, text);
  // Set before the checks below, because AfterTransfer hands this path on for failed transfers
  // too.
  transferredPath_ = ReachedPath(reach, clientPath);
  if (!reach.Reached()) {
    (void)LogSessionEvent(kLogDownloads, "RETR Createpath failed");
    return reach.state == ReachState::kRefused ? 550 : 0;
  }
  AreaFile file;
  if (const int error = area_.OpenRead(reach.entry, file)) {
    (void)LogSessionEvent(kLogDownloads, OpenFailureLine("RETR", error, clientPath));
    return 0;
  }
  Reply("150 RETR command started\r\n");
  if (OpenDataConnection() != 0) {
    (void)LogSessionEvent(kLogDownloads, "RETR Createconnection failed");
    return kDataConnectionFailed;
  }
  ApplyTransferSettings(false);
  int64_t sent = 0;
  // The sender gets the bare descriptor, so `file` has to stay alive until this call returns.
  const int code = dataConnection_->SendFileWithinStall(file.fd.get(), sent, restartOffset,
                                                        FtpServer()->Settings().sendStall);
  // Kept for a broken transfer as well, so the size handed to AfterTransfer is what was really
  // sent.
  transferredBytes_ = sent;
  CloseDataConnection(false);
  if (FtpServer()->ActivityLog().IsOn()) (void)LogSessionEvent(kLogDownloads, BytesLine("RETR", sent));
  if (code == CUT_ERR::kSuccess) return 1;
  (void)LogSessionEvent(kLogDownloads, ErrorLine("RETR", code, clientPath));
  return 0;
}

// The data connection first, then the file; a refusal closes the data connection, so the
// client is not left sending into it.
int CUT_FTPThread::ReceiveFileFromClient(const std::string& clientPath, int64_t restartOffset) {
  // The results are 1 for success, 552 for the quota, 451 for trouble with the file,
  // kDataConnectionFailed, and 0 for the rest.
  transferredBytes_ = 0;
  if (OpenDataConnection() != 0) {
    (void)LogSessionEvent(kLogUploads, "STOR CreateConnection failed");
    return kDataConnectionFailed;
  }
  std::string text = clientPath;
  // Done for uploads and not for RETR, since this text may become the name of a new file.
  StripNameChars(text);
  ReplaceControlChars(text);
  const AreaReach reach = area_.Reach(FileOp::kWrite, text);
  transferredPath_ = ReachedPath(reach, clientPath);
  if (!reach.Reached()) {
    (void)LogSessionEvent(kLogUploads, reach.state == ReachState::kRefused
                                           ? "STOR permission failed"
                                           : "STOR CreatePath failed");
    CloseDataConnection(true);
    return 0;
  }
  const AreaEntry& target = reach.entry;
  // A used-up quota is answered on the data connection, before any file is made. An upload from
  // the start replaces the file, whose bytes are room for it.
  const bool replaces = restartOffset == 0;
  const std::optional<int64_t> room =
      replaces ? area_.QuotaRoomReplacing(target) : area_.QuotaRoom();
  // No value means there is no quota to keep. Room that is merely too small for the upload passes
  // here and shows up later through ReceiveLimitReached.
  if (room && *room == 0) {
    CloseDataConnection(true);
    return 552;
  }
  AreaFile file;
  // O_TRUNC goes with an upload from the start only; a resumed or appended one needs the bytes
  // already there. O_CREAT is set each time, so APPE to a missing name makes the file.
  if (const int error = area_.OpenFile(target, O_WRONLY | O_CREAT | (replaces ? O_TRUNC : 0), file,
                                       session::Writers::kSole)) {
    (void)LogSessionEvent(kLogUploads, OpenFailureLine("STOR", error, clientPath));
    CloseDataConnection(true);
    return 451;
  }
  ApplyTransferSettings(true);
  const bool logOn = FtpServer()->ActivityLog().IsOn();
  if (logOn)
    (void)LogSessionEvent(kLogCommandDetails,
                          "Uploading to: '" + NeutralizeClientText(target.real) + "'...");
  // From the start of a file replaced or made by the open, from its end for APPE, else from the
  // restart offset, which may not lie past the end.
  const int64_t position =
      replaces || file.created ? 0 : (restartOffset < 0 ? file.size : restartOffset);
  int64_t received = 0;
  // For an existing file of 1000 bytes, offset -1 gives position 1000 and 400 gives 400. An offset
  // of 1500 would leave a gap, so it fails as a write error without receiving anything, and the
  // result is 451. A file just created starts at 0 whatever the offset.
  const int code = position > file.size
                       ? CUT_ERR::kDsWriteFailed
                       : dataConnection_->ReceiveFile(
                             [this, &file](int64_t offset, std::span<const uint8_t> data) {
                               // Blocks reach the file through the area and not by a plain write,
                               // so the area has its say on each one. `file` is captured by
                               // reference and must outlive ReceiveFile.
                               return area_.WriteAt(file, offset, data);
                             },
                             position, received, 0);
  // Asked while the data connection is still there; the next line closes it.
  const bool quotaReached = dataConnection_->ReceiveLimitReached();
  CloseDataConnection(true);
  transferredBytes_ = received;
  if (logOn) (void)LogSessionEvent(kLogUploads, BytesLine("STOR", received));
  // Tested before the transfer code, so that an upload stopped by the quota is answered with 552
  // and not as a failed write.
  if (quotaReached) return 552;
  // Writing to an open descriptor goes on succeeding after its file has been removed or replaced,
  // so a successful code alone does not prove that the upload can be found under its name.
  if (code == CUT_ERR::kSuccess && FileArea::StillNamed(file) != 0) {
    (void)LogSessionEvent(kLogUploads, LostLine("STOR", clientPath));
    return 451;
  }
  if (code == CUT_ERR::kSuccess) return 1;
  (void)LogSessionEvent(kLogUploads, ErrorLine("STOR", code, clientPath));
  // Trouble with the server's file gives 451; any other failure, such as a broken connection,
  // gives 0 and ends as "550 STOR failed".
  const bool fileFailed = code == CUT_ERR::kDsOpenFailed || code == CUT_ERR::kDsCloseFailed ||
                          code == CUT_ERR::kDsWriteFailed;
  return fileFailed ? 451 : 0;
}

// The path of a RETR or STOR line: the second piece, or with more pieces the whole rest of the
// line from the second piece on (names with blanks).
std::string CUT_FTPThread::TransferPathArgument() const {
  // "RETR a.txt" has no piece 2, so argument_ is the path. "RETR my file.txt" has "file.txt" as
  // piece 2, so the path is the whole rest, "my file.txt".
  if (LinePiece(commandLine_, 2).empty()) return FromClientText(argument_);
  std::string_view rest = RestOfLine(commandLine_);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return FromClientText(rest);
}

// Runs the steps and then sends the one final reply for RETR and STOR. `result` is what
// SendFileToClient or ReceiveFileFromClient returned. The steps are called for failed transfers
// too, with success and commandDue false, so they can tell the cases apart.
void CUT_FTPThread::AfterTransfer(int result, bool upload, const std::string& clientPath,
                                  const session::AfterTransferSteps& steps) {
  session::TransferDone done;
  done.upload = upload;
  done.path = transferredPath_;
  done.pathAfterCommand = clientPath;
  done.second = area_.CurrentFolder();
  done.size = transferredBytes_;
  done.success = result == 1;
  done.commandDue = result == 1;
  const session::AfterTransferResult after = session::AfterTransfer(
      {FtpServer()->Store(), user_, FtpServer()->LogWindow(), FtpServer()->GetAppFlags(),
       idleTimeout_,
       [this](const std::string& line) { (void)FtpServer()->WriteLog(kLogStatus, line); }},
      steps, done);
  // Comes first on purpose: a failed command outweighs a good transfer, and the client gets 552 in
  // place of 226 although the bytes have arrived.
  if (after.commandFailed) {
    Refuse("552 Transfer aborted.  External call failed (" +
           TextToAnsi(NeutralizeClientText(after.message)) + ")....\r\n");
  } else if (result == 1) {
    FinishTransfer();
  } else if (result == kDataConnectionFailed) {
    // This test stands before the one for downloads, so a RETR without a data connection gets 425
    // and not the general 550.
    Refuse("425 Could not create data channel...\r\n");
  } else if (!upload) {
    // Both 0 and 550 from SendFileToClient end here.
    Refuse("550 RETR failed...\r\n");
  } else if (result == 552) {
    Refuse("552 Transfer aborted.  Quota exceeded.\r\n");
  } else if (result == 451) {
    Refuse("451 Access denied...\r\n");
  } else {
    Refuse("550 STOR failed...\r\n");
  }
}

void CUT_FTPThread::FinishTransfer() {
  lastTransferTime_.store(Now());
  // Clears the count an earlier LIST may have left. Without this, a listing that stopped at its
  // limit would make the next file's 226 claim that a limit was reached.
  transferCount_ = 0;
  SendTransferComplete(transferredBytes_);
}

// ---- RETR, STOR, APPE ----------------------------------------------------------------------

session::AfterTransferSteps CUT_FTPThread::TransferSteps(bool upload) const {
  // The domain's settings are only the defaults for the direction; StepsFor also gets the user and
  // settles what is used.
  const FtpServerSettings& settings = FtpServer()->Settings();
  const session::AfterTransferSteps defaults =
      upload ? session::AfterTransferSteps{settings.uploadCommand, settings.uploadCommandResult,
                                           settings.uploadNotification}
             : session::AfterTransferSteps{settings.downloadCommand, settings.downloadCommandResult,
                                           settings.downloadNotification};
  return session::StepsFor(user_, defaults, upload);
}

void CUT_FTPThread::OnRetr() {
  if (argument_.empty()) {
    Refuse("500 RETR: command not understood\r\n");
    return;
  }
  const std::string path = TransferPathArgument();
  // Rights are not tested in this handler: a refusal comes from area_.Reach inside
  // SendFileToClient.
  const int result = SendFileToClient(path, restartOffset_);
  AfterTransfer(result, false, path, TransferSteps(false));
}

void CUT_FTPThread::OnStor() {
  if (argument_.empty()) {
    Refuse("500 STOR: command not understood\r\n");
    return;
  }
  const std::string path = TransferPathArgument();
  // Tested before the 150, so a user without the right is refused before a data connection is
  // opened. The target's own path is judged later, by area_.Reach.
  if (!CurrentFolderAllows(FileOp::kWrite)) {
    Refuse("550 Access is denied...\r\n");
    return;
  }
  Reply("150 STOR command started\r\n");
  const int result = ReceiveFileFromClient(path, restartOffset_);
  AfterTransfer(result, true, path, TransferSteps(true));
}

// Shares ReceiveFileFromClient with STOR but not AfterTransfer, so an append starts no
// post-transfer command and no notification. The path is the whole rest of the line, cut at
// kMaxArgument.
void CUT_FTPThread::OnAppe() {
  std::string_view rest = RestOfLine(commandLine_);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) {
    Refuse("500 APPE: command not understood\r\n");
    return;
  }
  const std::string path = AnsiToText(rest.substr(0, std::min(rest.size(), kMaxArgument)));
  if (!CurrentFolderAllows(FileOp::kAppend)) {
    Refuse("550 Access is denied...\r\n");
    return;
  }
  Reply("150 STOR command started\r\n");
  // -1 asks for appending: nothing is truncated and writing starts at the file's present size.
  const int result = ReceiveFileFromClient(path, -1);
  if (result == 1) {
    FinishTransfer();
  } else if (result == kDataConnectionFailed) {
    Refuse("425 Could not create data channel...\r\n");
  } else if (result == 552) {
    Refuse("552 Transfer aborted.  Quota exceeded.\r\n");
  } else {
    // A 451 result is not told apart here as it is for STOR; it gets this 550 along with 0.
    Refuse("550 STOR failed...\r\n");
  }
}

// ---- Transfer options ----------------------------------------------------------------------

void CUT_FTPThread::OnType() {
  if (argument_.empty()) {
    Refuse("500 TYPE: command not understood\r\n");
    return;
  }
  // The cut keeps the echo in the reply short. The argument is not empty at this point, so front()
  // below has a character to read.
  const std::string type = UpperAscii(argument_.substr(0, std::min(argument_.size(), kMaxTypeArgument)));
  asciiType_ = type.front() == 'A';
  Reply("200 MODE set to " + NeutralizeClientText(type) + "\r\n");
}

void CUT_FTPThread::OnStru() {
  if (argument_.empty()) {
    Refuse("500 STRU: command not understood...\r\n");
    return;
  }
  // Of the structures FTP defines, just the file structure is accepted; record and page structure
  // get the 550.
  if (argument_.front() == 'F' || argument_.front() == 'f') {
    Reply("250 STRU command successful\r\n");
    return;
  }
  Refuse("550 STRU failed...\r\n");
}

void CUT_FTPThread::OnMode() {
  if (argument_.empty()) {
    Refuse("501 MODE: Invalid parameter...\r\n");
    return;
  }
  // Compression goes off before the argument is judged. After MODE Z, a refused "MODE X" therefore
  // leaves the session sending plain data.
  SetModeZ(false);
  const char mode = UpperAscii(argument_.substr(0, 1)).front();
  if (mode != 'S' && mode != 'Z') {
    Refuse("501 Type invalid...\r\n");
    return;
  }
  if (mode == 'Z' && !FtpServer()->Settings().modeZAllowed) {
    Reply("504 MODE Z not enabled\r\n");
    return;
  }
  SetModeZ(mode == 'Z');
  Reply(mode == 'Z' ? "200 Mode set to Z\r\n" : "200 Mode set to S\r\n");
}

void CUT_FTPThread::OnRest() {
  if (argument_.empty()) {
    Refuse("501 REST: Invalid parameter...\r\n");
    return;
  }
  // Reading stops at the first character that is not a digit: "12x" gives 12 and "abc" gives 0,
  // the start of the file. A number too large becomes the largest int64_t. The reply repeats the
  // value, so the client sees what was understood.
  restartOffset_ = std::strtoll(argument_.c_str(), nullptr, 10);
  char reply[64];
  std::snprintf(reply, sizeof reply, "350 Restarting at %" PRId64 "\r\n", restartOffset_);
  Reply(reply);
}

void CUT_FTPThread::OnAllo() { Refuse("202 Command not implemented...\r\n"); }

// A transfer runs to its end inside the handler of its own command, so none is under way when this
// one is called.
void CUT_FTPThread::OnAbor() { Refuse("502 Nothing to abort\r\n"); }

void CUT_FTPThread::OnOpts() {
  if (argument_.empty()) {
    Refuse("501 OPTS: Invalid parameter...\r\n");
    return;
  }
  const std::string option = UpperAscii(argument_);
  const FtpServerSettings& settings = FtpServer()->Settings();
  if (option == "MODE") {
    OptsModeZ();
  } else if (option == "MLST" && settings.machineListings) {
    OptsMlst();
  } else if (option == "UTF8") {
    const int domainMode = settings.charsetMode;
    // In these two domain modes the client has no say over the character set.
    if (domainMode == 0 || domainMode == 3) {
      Refuse("501 OPTS not enabled\r\n");
      return;
    }
    // Anything but OFF switches UTF-8 on, a bare "OPTS UTF8" included. The change is made to
    // charsetMode_ of this session and leaves the domain's setting alone.
    const bool off = UpperAscii(LinePiece(commandLine_, 2)) == "OFF";
    charsetMode_ = off ? 0 : 1;
    Reply(off ? "200 UTF8 off\r\n" : "200 UTF8 enabled\r\n");
  } else {
    Refuse("501 OPTS option invalid or unsupported...\r\n");
  }
}

void CUT_FTPThread::OptsModeZ() {
  const std::string mode = LinePiece(commandLine_, 2);
  if (mode.empty()) {
    Refuse("501 OPTS invalid\r\n");
    return;
  }
  if (mode != "Z" || !FtpServer()->Settings().modeZAllowed) {
    Refuse("504 Mode Z not enabled\r\n");
    return;
  }
  // In "OPTS MODE Z LEVEL 6" piece 2 is "Z", piece 3 "LEVEL" and piece 4 the number.
  const std::string level = LinePiece(commandLine_, 4);
  if (LinePiece(commandLine_, 3) != "LEVEL" || level.empty()) {
    Refuse("501 OPTS invalid\r\n");
    return;
  }
  int value = std::atoi(level.c_str());
  // zlib takes levels 0 to 9, and this value later reaches deflateInit2 for listings. A level of
  // 12, or text that is no number, becomes 0, which zlib treats as no compression; the reply names
  // the level really set.
  if (value < 0 || value > 9) value = 0;
  SetCompressionLevel(value);
  Reply("200 OPTS MODE Z level set to " + std::to_string(value) + "\r\n");
}

// PUT, POST and DELETE of the web interface. Uploads go to a temporary file that replaces the
// target only once the whole body has arrived, stop at the user's quota, and end with the steps
// an FTP upload ends with: the transfer line, the post-upload command and the notification.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "accounts/PathRights.h"
#include "common/CActivityLog.h"
#include "net/CUT_WSThread.h"
#include "records/CSUser.h"
#include "session/AfterTransfer.h"
#include "session/FileArea.h"
#include "text/PathHelpers.h"
#include "text/ProtocolText.h"
#include "text/TextEdits.h"
#include "web/MimeTypes.h"
#include "web/MultipartFileReader.h"
#include "web/WebBodyReader.h"
#include "web/WebConnection.h"
#include "web/WebFiles.h"
#include "web/WebHost.h"
#include "web/WebSession.h"

namespace web {

using session::AreaEntry;
using session::AreaReach;
using session::DirEntry;
using session::FileArea;
using session::FileOp;
using session::ReachState;

namespace {

constexpr size_t kUploadBlock = 65536;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Requested file not found\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n";
constexpr std::string_view kServerError = "HTTP/1.1 500 Internal Server Error\r\n";
constexpr std::string_view kWriteError = "HTTP/1.1 500 Internal Server (Write) Error\r\n";
constexpr std::string_view kFormServerError = "HTTP/1.0 500 Internal Server Error";
constexpr std::string_view kFormWriteError = "HTTP/1.0 500 Internal Server (Write) Error";

// BytesLine("PUT", 1234) gives "PUT 1234 bytes".
std::string BytesLine(std::string_view method, int64_t bytes) {
  char count[32];
  std::snprintf(count, sizeof count, " %" PRId64 " bytes", bytes);
  return std::string(method) + count;
}

// The name of a form upload as it may be stored: a single name without control characters.
bool IsStorableName(std::string_view name) {
  // ServePost appends the name to a folder path, so a "/" or the name ".." would lead to another
  // folder than the one whose page was checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasControlChars(name);
}

}  // namespace

// Starts the body only once the request has passed its checks. Callers may use body_ only after
// this returned true; on false the failure is set.
bool WebSession::ReadyForBody(int64_t replacedBytes) {
  // "Content-length: 0" passes, since the length is present; only a request with neither length
  // nor chunks gets 411.
  if (!request_.chunked && !request_.contentLength) {
    Fail(411);
    return false;
  }
  // The used space is counted afresh, as an FTP login counts it: this session is one request.
  FileArea& area = connection_.Area();
  // Must come before QuotaRoom, which would otherwise answer without the fresh count.
  area.RecountQuota(connection_.User());
  const std::optional<int64_t> room = area.QuotaRoom();
  // Refuses early only when there is no room and nothing is replaced. With no room but a file of
  // 500 bytes to replace, the upload goes on, and a write that fails with EDQUOT ends it with 507.
  if (room && *room == 0 && replacedBytes == 0) {
    Fail(507);
    return false;
  }
  // Sent after the checks, so a refused client is not asked for its body. The flag tells Serve
  // that a body is on its way and what is left of it has to be read.
  if (request_.expectContinue) {
    Send("HTTP/1.1 100 Continue\r\n\r\n");
    continueSent_ = true;
  }
  StartBody();
  return true;
}

bool WebSession::WriteUpload(WebUploadFile& file, const char* data, size_t size) {
  const int error = file.Write(data, size);
  if (error != 0) FailUpload(error);
  return error == 0;
}

bool WebSession::CreateUpload(WebUploadFile& file, const AreaEntry& target) {
  const bool form = request_.method == WebMethod::kPost;
  const WebUploadFile::Created created = file.Create(target);
  if (created.error == 0) {
    // Clears the cause logged last, so the next failure to write a note is logged even if its
    // cause is the same.
    host_.ReportUploadNote(0);
    return true;
  }
  if (created.error == EISDIR) {
    FailWithText(kForbidden);  // a folder takes no upload
    return false;
  }
  // A failed note goes through the once-per-cause log. Other errors are logged each time, but only
  // for form uploads; both end in a 500.
  if (created.noteFailed) {
    host_.ReportUploadNote(created.error);
  } else if (form) {
    (void)host_.WriteLog(kLogStatus, "Can't open destination file (check permissions)");
  }
  FailWithText(form ? kFormServerError : kServerError);
  return false;
}

// Serves failed writes and failed commits alike; only the wording of the 500 differs between form
// and PUT.
void WebSession::FailUpload(int error) {
  if (error == EDQUOT) {
    Fail(507);
  } else {
    FailWithText(request_.method == WebMethod::kPost ? kFormWriteError : kWriteError);
  }
}

bool WebSession::FinishUpload(WebUploadFile& file, const std::string& real,
                              std::string_view method) {
  // The rename comes first: the transfer line and the steps below apply only to an upload that is
  // in place.
  if (const int error = file.Commit()) {
    FailUpload(error);
    return false;
  }
  connection_.NoteTransfer();
  const int64_t bytes = file.Written();
  if (host_.ActivityLogOn())
    (void)connection_.LogSessionEvent(kLogUploads, BytesLine(method, bytes));

  const UploadSteps defaults = host_.DefaultUploadSteps();
  // Works out the steps from the user's record and the domain's defaults; the last argument marks
  // an upload.
  const session::AfterTransferSteps steps = session::StepsFor(
      connection_.User(), {defaults.command, defaults.commandResult, defaults.notification}, true);
  session::TransferDone done;
  done.upload = true;
  done.path = real;
  done.second = session::FolderPart(real);
  done.size = bytes;
  const session::AfterTransferResult after = session::AfterTransfer(
      {host_.Store(), connection_.User(), host_.LogWindow(), host_.GetAppFlags(),
       connection_.IdleTimeout(),
       [this](const std::string& line) { (void)host_.WriteLog(kLogStatus, line); }},
      steps, done);
  // The file has already replaced its target here, so a failed command changes the answer but does
  // not undo the upload.
  if (!after.commandFailed) return true;
  FailWithText(kServerError);
  // FailWithText has to run first: it fills failure_, whose text is then replaced while the status
  // stays 500. The command's message is neutralized before it goes into the page.
  failure_->text = "552 Transfer aborted.  External call failed (" +
                   TextToAnsi(NeutralizeClientText(after.message)) + ")....\r\n";
  return false;
}

// ---- PUT -----------------------------------------------------------------------------------

void WebSession::ServePut() {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  // A path ending in "/" names a folder, which PUT cannot write.
  if (client->back() == '/') {
    Fail(400);
    return;
  }
  const AreaReach reach = connection_.Area().Reach(FileOp::kWrite, *client);
  if (!reach.Reached()) {
    // Only a refusal by the rules gives 403; any other path that cannot be reached gives 404.
    FailWithText(reach.state == ReachState::kRefused ? kForbidden : kNotFound);
    return;
  }
  const AreaEntry& target = reach.entry;
  const std::string& real = target.real;
  WebUploadFile file(connection_.Area());
  // Must precede ReadyForBody, which needs the size of the replaced file that is known once the
  // upload is created. Each return before FinishUpload skips the commit, so the target is not
  // replaced by a partial body.
  if (!CreateUpload(file, target)) return;
  if (!ReadyForBody(file.ReplacedBytes())) return;
  std::vector<char> buffer(kUploadBlock);
  for (;;) {
    // A negative count means the body broke off or came too slowly, 0 that it is complete.
    const int got = body_->Read(buffer.data(), buffer.size());
    if (got < 0) {
      FailBrokenBody();
      return;
    }
    if (got == 0) break;
    if (!WriteUpload(file, buffer.data(), static_cast<size_t>(got))) return;
  }
  // Asked before the commit, after which a file stands at the target either way. A new file is
  // answered with 201, a replaced one with 200.
  const bool created = !file.Replaces();
  if (!FinishUpload(file, real, "PUT")) return;
  WebResponseHead response(created ? 201 : 200, created ? "Created" : "Ok");
  response.Add("Content-type", MimeTypeForFile(real));
  Send(response.Text(0));
}

// ---- POST ----------------------------------------------------------------------------------

// The file of the page's upload form goes into the folder of the page the form came from.
void WebSession::ServePost() {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  std::string clientFolder = *client;
  NormalizeSlashDirPath(clientFolder);
  FileArea& area = connection_.Area();
  const AreaReach folder = area.Reach(FileOp::kLocate, clientFolder);
  DirEntry entry;
  // Reach alone is not enough: the path must also be an existing folder, because the form's file
  // goes into it.
  if (!folder.Reached() || !FileArea::Stat(folder.entry, entry) || !entry.folder) {
    FailWithText(kNotFound);
    return;
  }
  // The right to list the folder is needed as well as the right to write the file, which is
  // checked further down once its name is known.
  if (!area.Allows(FileOp::kList, folder.entry)) {
    FailWithText(kForbidden);
    return;
  }
  const std::optional<std::string> boundary = MultipartBoundary(request_.contentType);
  if (!boundary) {
    Fail(400);
    return;
  }
  // With 0 for the replaced bytes, a user without room left is refused even if the form would
  // replace a file.
  if (!ReadyForBody(0)) return;  // the form names its file in the body
  // The reader pulls its bytes through body_, which exists only since ReadyForBody succeeded.
  MultipartFileReader reader([this](char* data, size_t size) { return body_->Read(data, size); },
                             *boundary);
  std::string sentName;
  if (reader.NextFilePart(sentName) != 1 || sentName.size() > kMaxFileName) {
    FailBrokenBody();
    return;
  }
  // Only this one escape is undone: "my%20file.txt" becomes "my file.txt", while "%2F" stays as it
  // is.
  ReplaceAll(sentName, "%20", " ");
  const std::string name = connection_.FromClientText(sentName, kMaxFileName);
  // Checked on the converted name, which is the one the path below is built from.
  if (!IsStorableName(name)) {
    Fail(400);
    return;
  }
  const AreaReach reach = area.Reach(FileOp::kWrite, clientFolder + name);
  if (reach.state == ReachState::kRefused) {
    FailWithText(kForbidden);
    return;
  }
  if (!reach.Reached()) {
    (void)host_.WriteLog(kLogStatus, "Can't convert path");
    FailWithText(kFormServerError);
    return;
  }
  const AreaEntry& target = reach.entry;
  WebUploadFile file(area);
  if (!CreateUpload(file, target)) return;
  const int copied =
      reader.CopyPart([&](const char* data, size_t size) { return WriteUpload(file, data, size); });
  // 0 means that WriteUpload stopped the copy and has already set the failure, perhaps a 507,
  // which must not be overwritten here.
  if (copied == 0) return;
  // The rest of the form is read before the commit, so a form cut off after its file's data does
  // not replace the target.
  if (copied < 0 || reader.SkipToEnd() != 1) {
    FailBrokenBody();  // malformed, without its closing delimiter, or too slow
    return;
  }
  if (!FinishUpload(file, target.real, "POST")) return;
  // The redirect makes the browser load the folder page afresh with a GET, so a reload does not
  // send the form again.
  WebResponseHead response(302, "Found");
  response.Add("Location", UrlOf(clientFolder)).Add("Content-type", MimeTypeForFile(name));
  Send(response.Text(0));
}

// ---- DELETE --------------------------------------------------------------------------------

void WebSession::ServeDelete() {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  if (*client == "/") {
    // EmptyResponse is sent directly and failure_ stays empty, so Serve adds no second response.
    Send(EmptyResponse(400, "Bad Request"));
    return;
  }
  const AreaReach reach = connection_.Area().Reach(FileOp::kDelete, *client, {.itself = true});
  if (reach.state == ReachState::kRefused) {
    FailWithText(kForbidden);
    return;
  }
  if (!reach.Reached()) {
    Send(EmptyResponse(404, "Requested file not found"));
    return;
  }
  // DELETE removes files: a folder fails as a file that cannot be deleted, and a path ending
  // in "/" names no file.
  DirEntry entry;
  // If Stat fails, `folder` is false and Unlink's error decides the answer.
  const bool folder = FileArea::Stat(reach.entry, entry) && entry.folder;
  // "/a/" gets 404 when "a" is a file; when it is a folder, it goes on to the EISDIR below.
  if (!folder && client->back() == '/') {
    Send(EmptyResponse(404, "Requested file not found"));
    return;
  }
  // A folder never reaches Unlink: EISDIR stands in for its error and ends in the 500 below.
  const int error = folder ? EISDIR : connection_.Area().Unlink(reach.entry);
  if (error == EACCES) {
    FailWithText(kForbidden);  // a link the rules' folders are reached through
    return;
  }
  if (error != 0) {
    Send(EmptyResponse(500, "Internal Server Error"));
    return;
  }
  Send(EmptyResponse(200, "OK"));
}

}  // namespace web

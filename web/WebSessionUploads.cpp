// PUT, POST and DELETE of the web interface. Uploads go to a temporary file that replaces the
// target only once the whole body has arrived, stop at the user's quota, and end with the steps
// an FTP upload ends with: the transfer line, the post-upload command and the notification.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "accounts/PathRights.h"
#include "common/AppFlags.h"
#include "common/CActivityLog.h"
#include "common/ExternalCommand.h"
#include "common/Quota.h"
#include "net/CUT_ERR.h"
#include "net/CUT_WSThread.h"
#include "session/FileArea.h"
#include "store/NotificationMail.h"
#include "store/records/CSUser.h"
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
using session::AreaResult;
using session::DirEntry;
using session::FileArea;

namespace {

constexpr size_t kUploadBlock = 65536;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Requested file not found\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n";
constexpr std::string_view kServerError = "HTTP/1.1 500 Internal Server Error\r\n";
constexpr std::string_view kWriteError = "HTTP/1.1 500 Internal Server (Write) Error\r\n";
constexpr std::string_view kFormServerError = "HTTP/1.0 500 Internal Server Error";
constexpr std::string_view kFormWriteError = "HTTP/1.0 500 Internal Server (Write) Error";

std::string BytesLine(std::string_view method, int64_t bytes) {
  char count[32];
  std::snprintf(count, sizeof count, " %" PRId64 " bytes", bytes);
  return std::string(method) + count;
}

// The name of a form upload as it may be stored: a single name without control characters.
bool IsStorableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasControlChars(name);
}

}  // namespace

bool WebSession::MayWriteIn(const AreaEntry& target) const {
  return connection_.Area().May(session::FolderPart(target.real), kAccessWrite,
                                target.folder.get());
}

bool WebSession::ReadyForBody(std::optional<int64_t>& room) {
  if (!request_.chunked && !request_.contentLength) {
    Fail(411);
    return false;
  }
  // The used space is counted afresh, as an FTP login counts it: this session is one request.
  CSUser counted = connection_.User();
  if (counted.quota > 0) (void)RecalcUsedBytes(counted);
  room = FileArea::QuotaRoom(counted);
  if (room && *room == 0) {
    Fail(507);
    return false;
  }
  if (request_.expectContinue) {
    Send("HTTP/1.1 100 Continue\r\n\r\n");
    continueSent_ = true;
  }
  body_ = std::make_unique<WebBodyReader>(socket_, request_, BodyTimeoutSeconds());
  return true;
}

bool WebSession::WriteUpload(WebUploadFile& file, const char* data, size_t size,
                             const std::optional<int64_t>& room) {
  if (room && file.Written() + static_cast<int64_t>(size) > *room) {
    Fail(507);
    return false;
  }
  if (file.Write(data, size)) return true;
  FailWithText(request_.method == WebMethod::kPost ? kFormWriteError : kWriteError);
  return false;
}

bool WebSession::FinishUpload(WebUploadFile& file, const std::string& real,
                              std::string_view method) {
  if (file.Commit() != 0) {
    FailWithText(request_.method == WebMethod::kPost ? kFormWriteError : kWriteError);
    return false;
  }
  connection_.NoteTransfer();
  const int64_t bytes = file.Written();
  if (host_.ActivityLogOn())
    (void)connection_.LogSessionEvent(kLogUploads, BytesLine(method, bytes));

  const CSUser& user = connection_.User();
  const UploadSteps defaults = host_.DefaultUploadSteps();
  std::string command = user.postUploadCommand;
  int expected = user.postUploadResult;
  if (command.empty()) {
    command = defaults.command;
    expected = defaults.commandResult;
  }
  const int notification =
      user.uploadNotification != 0 ? user.uploadNotification : defaults.notification;
  const std::string folder = session::FolderPart(real);
  std::string message;
  bool ran = true;
  if (!command.empty()) {
    AppFlags running;
    running.serversRunning.store(1);
    const AppFlags* flags = host_.GetAppFlags();
    int exitCode = 0;
    ran = RunPostTransferCommand(command, real, folder, expected, message, exitCode,
                                 connection_.IdleTimeout(), flags != nullptr ? *flags : running);
  }
  if (notification >= 1) {
    std::string error;
    const int code =
        FireNotification(host_.LogWindow(), host_.Store(), &user, notification, kNotifyUpload,
                         folder, real, bytes, true, &error, command.empty() ? nullptr : &message);
    if (code != 0) {
      (void)host_.WriteLog(kLogStatus,
                           std::string("Notify error - ") + CUT_ERR::GetErrorString(code));
      if (!error.empty()) (void)host_.WriteLog(kLogStatus, error);
    }
  }
  if (ran) return true;
  (void)host_.WriteLog(kLogStatus, message);
  FailWithText(kServerError);
  failure_->text = "552 Transfer aborted.  External call failed (" +
                   TextToAnsi(NeutralizeClientText(message)) + ")....\r\n";
  return false;
}

// ---- PUT -----------------------------------------------------------------------------------

void WebSession::ServePut() {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  if (client->back() == '/') {
    Fail(400);
    return;
  }
  const std::optional<std::string> real = RealPathOf(*client);
  AreaEntry target;
  if (!real || connection_.Area().OpenEntry(*real, target) != 0) {
    FailWithText(kNotFound);
    return;
  }
  if (!MayWriteIn(target)) {
    FailWithText(kForbidden);
    return;
  }
  std::optional<int64_t> room;
  if (!ReadyForBody(room)) return;
  WebUploadFile file;
  if (file.Create(target) != 0) {
    FailWithText(kServerError);
    return;
  }
  std::vector<char> buffer(kUploadBlock);
  for (;;) {
    const int got = body_->Read(buffer.data(), buffer.size());
    if (got < 0) {
      Fail(400);  // the body is malformed or broke off
      return;
    }
    if (got == 0) break;
    if (!WriteUpload(file, buffer.data(), static_cast<size_t>(got), room)) return;
  }
  const bool created = !file.Replaces();
  if (!FinishUpload(file, *real, "PUT")) return;
  WebResponseHead response(created ? 201 : 200, created ? "Created" : "Ok");
  response.Add("Content-type", MimeTypeForFile(*real));
  Send(response.Text(0));
}

// ---- POST ----------------------------------------------------------------------------------

// The file of the page's upload form goes into the folder of the page the form came from.
void WebSession::ServePost() {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  std::string clientFolder = *client;
  NormalizeSlashDirPath(clientFolder);
  const std::optional<std::string> folder = RealPathOf(clientFolder);
  const FileArea& area = connection_.Area();
  AreaEntry folderEntry;
  DirEntry entry;
  if (!folder || area.OpenEntry(*folder, folderEntry) != 0 || !FileArea::Stat(folderEntry, entry) ||
      !entry.folder) {
    FailWithText(kNotFound);
    return;
  }
  if (!area.May(*folder, kAccessList, folderEntry.folder.get())) {
    FailWithText(kForbidden);
    return;
  }
  const std::optional<std::string> boundary = MultipartBoundary(request_.contentType);
  if (!boundary) {
    Fail(400);
    return;
  }
  std::optional<int64_t> room;
  if (!ReadyForBody(room)) return;
  MultipartFileReader reader([this](char* data, size_t size) { return body_->Read(data, size); },
                             *boundary);
  std::string sentName;
  if (reader.NextFilePart(sentName) != 1 || sentName.size() > kMaxFileName) {
    Fail(400);
    return;
  }
  ReplaceAll(sentName, "%20", " ");
  const std::string name = connection_.FromClientText(sentName, kMaxFileName);
  if (!IsStorableName(name)) {
    Fail(400);
    return;
  }
  const std::optional<std::string> real = RealPathOf(clientFolder + name);
  AreaEntry target;
  if (!real || area.OpenEntry(*real, target) != 0) {
    (void)host_.WriteLog(kLogStatus, "Can't convert path");
    FailWithText(kFormServerError);
    return;
  }
  if (!MayWriteIn(target)) {
    FailWithText(kForbidden);
    return;
  }
  WebUploadFile file;
  if (file.Create(target) != 0) {
    (void)host_.WriteLog(kLogStatus, "Can't open destination file (check permissions)");
    FailWithText(kFormServerError);
    return;
  }
  const int copied = reader.CopyPart(
      [&](const char* data, size_t size) { return WriteUpload(file, data, size, room); });
  if (copied == 0) return;
  if (copied < 0 || reader.SkipToEnd() != 1) {
    Fail(400);  // the body is malformed or ends without its closing delimiter
    return;
  }
  if (!FinishUpload(file, *real, "POST")) return;
  WebResponseHead response(302, "Found");
  response.Add("Location", UrlOf(clientFolder)).Add("Content-type", MimeTypeForFile(name));
  Send(response.Text(0));
}

// ---- DELETE --------------------------------------------------------------------------------

void WebSession::ServeDelete() {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  if (*client == "/") {
    Send(EmptyResponse(400, "Bad Request"));
    return;
  }
  AreaEntry target;
  const AreaResult reached = connection_.Area().Reach(*client, kAccessDelete, true, target);
  if (reached == AreaResult::kOutside) {
    Send(EmptyResponse(404, "Requested file not found"));
    return;
  }
  if (reached == AreaResult::kRefused) {
    FailWithText(kForbidden);
    return;
  }
  if (FileArea::Unlink(target) != 0) {
    Send(EmptyResponse(500, "Internal Server Error"));
    return;
  }
  Send(EmptyResponse(200, "OK"));
}

}  // namespace web

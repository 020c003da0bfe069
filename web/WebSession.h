#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/WebRequest.h"
#include "web/WebResponse.h"

class CUT_WSThread;
namespace session {
struct AreaEntry;
struct LoginResult;
}  // namespace session

namespace web {

class WebBodyReader;
class WebConnection;
class WebHost;
class WebUploadFile;

// The one HTTP request of a web connection, served on the session's thread: the request
// head, the Basic login through the domain's login step, then GET and HEAD of folder pages and
// files, POST of the page's upload form, PUT and DELETE. Paths, rights, quotas and the
// after-upload steps are the connection's and its host's; every answer is a whole HTTP/1.1
// response, and the connection closes after it.
class WebSession {
public:
  // What is read and dropped of a refused body before the connection closes, so the client
  // sees the answer rather than a reset.
  static constexpr int kDiscardSeconds = 2;
  static constexpr int64_t kDiscardLimit = 16 * 1024 * 1024;
  // Longest name of an uploaded file, in bytes.
  static constexpr size_t kMaxFileName = 255;

  WebSession(WebConnection& connection, WebHost& host);
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  void Serve();

private:
  // Login (WebSession.cpp).
  [[nodiscard]] bool Login();
  // The answer to a refused login.
  [[nodiscard]] static WebFailure FailureOfLogin(const session::LoginResult& result);
  void Dispatch();
  void Send(std::string_view bytes);
  void Fail(int status);
  void FailWithText(std::string_view statusText);

  // Paths and rights.
  // The decoded, canonical client path of the request ("/..."); nullopt after a failure.
  [[nodiscard]] std::optional<std::string> RequestClientPath();
  // A program-text client path as it travels in a URL.
  [[nodiscard]] std::string UrlOf(std::string_view clientPath) const;

  // The body: reading it begins; a body that broke off answers 408 when it came too slowly
  // (with a log line), else 400.
  void StartBody();
  void FailBrokenBody();

  // Pages and downloads (WebSessionPages.cpp).
  void ServeGet(bool head);
  // A folder or file the request's path reached.
  void ServeFolderPage(const session::AreaEntry& folder, std::string clientFolder, bool head);
  void ServeFile(const session::AreaEntry& target, bool head);

  // Uploads and deletions (WebSessionUploads.cpp).
  void ServePut();
  void ServePost();
  void ServeDelete();
  // The checks before an upload's body is read: a length or chunks, room under the quota
  // (counted afresh, with the bytes of the file the upload replaces); then "100 Continue" when
  // the client asked for it.
  [[nodiscard]] bool ReadyForBody(int64_t replacedBytes);
  // Creates the upload's temporary file for `target`; false after the failure is set: 403 for a
  // folder, else 500, with why the upload's note could not be made logged once per cause.
  [[nodiscard]] bool CreateUpload(WebUploadFile& file, const session::AreaEntry& target);
  // Writes a piece of an upload that the quota holds; false after the failure is set.
  [[nodiscard]] bool WriteUpload(WebUploadFile& file, const char* data, size_t size);
  // Sets the failure of an upload that could not be written or renamed: 507 for the quota.
  void FailUpload(int error);
  // Renames the upload over its target and runs the steps after an upload: the transfer line, the
  // post-upload command and the notification. False after the failure is set.
  [[nodiscard]] bool FinishUpload(WebUploadFile& file, const std::string& real,
                                  std::string_view method);

  WebConnection& connection_;
  WebHost& host_;
  CUT_WSThread& socket_;
  WebRequest request_;
  std::optional<WebFailure> failure_;
  bool loginFailure_ = false;
  bool continueSent_ = false;            // "100 Continue" went out: the client sends the body
  std::unique_ptr<WebBodyReader> body_;  // the body once its reading began
};

}  // namespace web

// The request of a web connection: its head, the Basic login, dispatch by method, and the
// answers to requests that fail.

#include "web/WebSession.h"

#include <algorithm>

#include "common/CActivityLog.h"
#include "common/PathConfinement.h"
#include "net/CBase64Coding.h"
#include "net/CUT_WSThread.h"
#include "session/FileArea.h"
#include "session/LoginStep.h"
#include "text/ProtocolText.h"
#include "text/TextConvert.h"
#include "text/TextEdits.h"
#include "web/HttpText.h"
#include "web/WebBodyReader.h"
#include "web/WebConnection.h"
#include "web/WebHost.h"

namespace web {

namespace {

constexpr std::string_view kNotRecognized = "Command Not Recognized";

}  // namespace

WebSession::WebSession(WebConnection& connection, WebHost& host)
    : connection_(connection), host_(host), socket_(connection.Socket()) {}

// Defined here because body_ needs the complete WebBodyReader type to be destroyed, and the header
// only declares it.
WebSession::~WebSession() = default;

// Reads the head, logs in, dispatches, and answers a failure in one place. The handlers either
// send their own response or leave failure_ set for this method to send, so a handler that has
// sent a response must not set failure_ as well.
void WebSession::Serve() {
  const int status = ReadWebRequest(socket_, request_, host_.HeadTime());
  if (status == WebRequestStatus::kNoAnswer) return;
  connection_.SetCommandLine(request_.line);
  // Without a known method the fixed text is logged in place of the client's line, and no login is
  // tried.
  if (request_.method == WebMethod::kNone) {
    (void)connection_.LogSessionEvent(kLogCommands, kNotRecognized);
    Send(TextResponse(status, ReasonOf(status), kNotRecognized));
    (void)socket_.DrainInput();
    return;
  }
  (void)connection_.LogSessionEvent(kLogCommands, NeutralizeClientText(request_.line));
  if (status != WebRequestStatus::kOk) {
    Send(TextResponse(status, ReasonOf(status), ReasonOf(status)));
    (void)socket_.DrainInput();
    return;
  }
  if (Login()) {
    Dispatch();
  } else {
    // Makes FailureResponse treat the failure as a login refusal, with the HTTPS server name and,
    // where credentials are asked for, the challenge.
    loginFailure_ = true;
  }
  if (failure_) Send(FailureResponse(*failure_, loginFailure_));
  // What is left of a body is read and dropped, so closing the connection does not reset it
  // under the answer. A client that waits for "100 Continue" and got none sends no body.
  if (request_.expectContinue && !continueSent_) return;
  // A handler that failed before ReadyForBody, or a GET that carries a body, has no reader yet. A
  // length of 0, or neither length nor chunks, leaves nothing to read.
  if (!body_ && (request_.chunked || request_.contentLength.value_or(0) > 0)) {
    StartBody();
  }
  if (body_ && !body_->Complete()) body_->Discard(kDiscardSeconds, kDiscardLimit);
}

void WebSession::Send(std::string_view bytes) {
  (void)socket_.SendAll(bytes.data(), static_cast<int>(bytes.size()));
}

void WebSession::Fail(int status) {
  failure_ = FailureOfStatusText("HTTP/1.1 " + std::to_string(status) + " " +
                                 std::string(ReasonOf(status)) + "\r\n");
}

void WebSession::FailWithText(std::string_view statusText) {
  failure_ = FailureOfStatusText(statusText);
}

// ---- Login ---------------------------------------------------------------------------------

bool WebSession::Login() {
  // Taken before the credentials are overwritten, which changes their bytes but not their length.
  // A request without credentials still runs the login step, with an empty name and password.
  const bool given = !request_.credentials.empty();
  std::string decoded;
  // Credentials that do not decode count as an empty name and password, not as a malformed
  // request.
  if (given && !CBase64Coding::Decode(request_.credentials, decoded)) decoded.clear();
  // The first colon separates the two: "ann:a:b" gives the name "ann" and the password "a:b".
  // Without a colon, find returns npos, so the whole text is the name and the password is empty.
  const size_t colon = decoded.find(':');
  const std::string name = decoded.substr(0, colon);
  std::string rawPassword = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
  std::string password = AnsiToText(rawPassword);
  // The name and the converted password are copies by now, so these buffers can be overwritten;
  // the password itself follows after the login step.
  std::fill(rawPassword.begin(), rawPassword.end(), '\0');
  std::fill(decoded.begin(), decoded.end(), '\0');
  std::fill(request_.credentials.begin(), request_.credentials.end(), '\0');
  (void)host_.WriteLog(
      kLogLogins, "[" + socket_.PeerAddressText() + "] USER '" + NeutralizeClientText(name) + "'");

  const std::string userName = AnsiToText(name);
  connection_.SetUserName(userName);
  // The name is measured as the client sent it, the password after conversion. Values that are too
  // long do not return early: the login step still runs and is told of them by its last argument.
  const bool takeable =
      name.size() <= session::kMaxUserName && Utf8Length(password) <= session::kMaxPassword;
  // Only a request that carries credentials is a login attempt that counts against the address.
  session::SessionUser user;
  const session::LoginResult result =
      connection_.RunLoginStep(userName, password, user, given, !takeable);
  std::fill(password.begin(), password.end(), '\0');
  if (result.outcome == session::LoginOutcome::kAccepted) {
    connection_.TakeSessionUser(user);
    connection_.MarkLoggedIn();
    return true;
  }
  // Serve sends the refusal only after this method returns, so the pause delays the answer.
  connection_.Pause(session::LoginRefusalPauseMs(result.outcome));
  failure_ = FailureOfLogin(result);
  return false;
}

WebFailure WebSession::FailureOfLogin(const session::LoginResult& result) {
  using session::LoginOutcome;
  // A ban is answered according to the refusal it stands for: kBanned with bannedFor kWrongCode
  // takes the kWrongCode case below.
  const LoginOutcome refusal =
      result.outcome == LoginOutcome::kBanned ? result.bannedFor : result.outcome;
  WebFailure failure;
  switch (refusal) {
    // The defaults of WebFailure are the answer: 401 with an empty text, asking for credentials.
    case LoginOutcome::kRefused:
      return failure;
    case LoginOutcome::kWrongCode:
      failure.text = "530 OTP Password failed...\r\n";
      failure.wrongCode = true;
      return failure;
    case LoginOutcome::kDisabled:
      // Built from a fresh result holding only kDisabled, so a ban in `result` does not reach the
      // reply.
      failure.text = session::LoginRefusalReply({LoginOutcome::kDisabled});
      failure.askCredentials = false;
      return failure;
    case LoginOutcome::kCodeMailed:
      // The browser asks again and the code is the password.
      failure.text = session::LoginRefusalReply(result);
      return failure;
    // These refusals carry no challenge. kBanned gets here only when bannedFor is itself kBanned,
    // and Login does not call this for kAccepted.
    case LoginOutcome::kAccepted:
    case LoginOutcome::kLockedOut:
    case LoginOutcome::kOverAddressLimit:
    case LoginOutcome::kAddressRefused:
    case LoginOutcome::kPasswordExpired:
    case LoginOutcome::kBanned:
      failure.text = session::LoginRefusalReply(result);
      failure.askCredentials = false;
      return failure;
  }
  return failure;
}

// ---- Dispatch ------------------------------------------------------------------------------

void WebSession::Dispatch() {
  switch (request_.method) {
    case WebMethod::kGet:
      ServeGet(false);
      return;
    case WebMethod::kHead:
      ServeGet(true);
      return;
    case WebMethod::kPost:
      ServePost();
      return;
    case WebMethod::kPut:
      ServePut();
      return;
    case WebMethod::kDelete:
      ServeDelete();
      return;
    case WebMethod::kPlace:
      Send(EmptyResponse(501, "Not Implemented"));
      return;
    // Serve has already answered requests without a known method, so this case only completes the
    // switch.
    case WebMethod::kNone:
      Fail(400);
      return;
  }
}

// ---- Paths ---------------------------------------------------------------------------------

std::optional<std::string> WebSession::RequestClientPath() {
  std::string decoded;
  if (!DecodeRequestPath(request_.path, decoded)) {
    Fail(400);
    return std::nullopt;
  }
  // The limit applies to the decoded bytes, before conversion to program text: "%20" counts as one
  // byte.
  if (decoded.size() > session::kMaxFolderPath) {
    Fail(414);
    return std::nullopt;
  }
  const std::string text = connection_.FromClientText(decoded, session::kMaxFolderPath);
  // Checked after decoding, so a control character sent as "%0A" is caught too. The empty check
  // also guards text.back() below.
  if (text.empty() || HasControlChars(text)) {
    Fail(400);
    return std::nullopt;
  }
  // The client path alone is made canonical first, so ".." never climbs above "/".
  std::string canonical = LexicalFolderPath(text);
  // The folder form ends in "/", which is removed again if the client sent none: "/a/b" becomes
  // "/a/b/" and then "/a/b". "/a/.." becomes "/", which stays whole because its size is 1.
  if (text.back() != '/' && canonical.size() > 1) canonical.pop_back();
  return canonical;
}

std::string WebSession::UrlOf(std::string_view clientPath) const {
  // Reverses the order of RequestClientPath: first the client's character set, then the URL
  // escapes.
  return EncodeUrlPath(connection_.ToClientText(clientPath, session::kMaxFolderPath * 4));
}

// ---- Body ----------------------------------------------------------------------------------

void WebSession::StartBody() {
  // No wait for body bytes outlasts the time the head may take, nor the receive time-out.
  std::chrono::milliseconds longestWait = host_.HeadTime();
  const int receiveTimeout = socket_.GetReceiveTimeout();
  // A time-out of 0 or less sets no bound. With a head time of 30 s, a time-out of 10000 ms
  // shortens the wait to 10 s.
  if (receiveTimeout > 0)
    longestWait = std::min(longestWait, std::chrono::milliseconds(receiveTimeout));
  body_ = std::make_unique<WebBodyReader>(socket_, request_, longestWait, host_.Pace());
}

void WebSession::FailBrokenBody() {
  // Also reached for a form whose file name is missing or too long; unless the body was too slow,
  // that is a 400.
  if (!body_ || !body_->TooSlow()) {
    Fail(400);  // the body is malformed or broke off
    return;
  }
  // The cast drops the fraction: 2900 ms is logged as 2 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(body_->Elapsed());
  (void)connection_.LogSessionEvent(
      kLogStatus, "Request body too slow: " + std::to_string(body_->Received()) + " bytes in " +
                      std::to_string(seconds.count()) + " s");
  Fail(408);
}

}  // namespace web

/*
 * Carries one client connection of a listener from its TLS start through login to file access and
 * log lines. StartSession comes first: it resets the login state, runs implicit TLS when asked and
 * puts the file area at the listener's root. RunLoginStep then fills a SessionUser from the
 * session's present state, and TakeSessionUser copies the result back, so the session changes its
 * user in that one step. The file area calls back into the rights checks here. The login state,
 * connect time and shown texts are atomic or guarded by shownLock_, because the activity list
 * reads them from other threads.
 */
#include "session/DomainConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "accounts/PathRights.h"
#include "common/CActivityLog.h"
#include "common/PathConfinement.h"
#include "common/SystemInfo.h"
#include "net/CUT_ERR.h"
#include "net/TlsConstants.h"
#include "net/TlsSession.h"
#include "session/ClientDescriptors.h"
#include "session/DomainListener.h"
#include "session/LoginServer.h"
#include "session/TlsNames.h"
#include "store/CRegFuncSrvr.h"
#include "text/ProtocolText.h"
#include "text/TextConvert.h"

namespace session {

namespace {

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

DomainConnection::DomainConnection(DomainListener* server) : listener_(server) {
  SetUpArea();
  // The server lists the connection from its accept on, before the session starts: the idle rule
  // of its activity rows would take a connection without a time for one idle since 1970.
  connectTime_.store(Now());
}

DomainConnection::~DomainConnection() = default;

// Called from other threads. The atomics are read one after another without a common lock, so the
// snapshot can mix two moments of a busy session; the name and command line are copied together
// under shownLock_.
session::SessionActivity DomainConnection::GetActivity() const {
  session::SessionActivity activity;
  activity.loginState = loginState_.load();
  activity.connectTime = connectTime_.load();
  activity.commandId = shownCommandId_.load();
  // Uses the id already copied, not a second load, so that id and action name agree even when the
  // command changes meanwhile.
  activity.action = ActionName(activity.commandId);
  activity.peerAddress = PeerAddressText();
  std::scoped_lock guard(shownLock_);
  activity.userName = userName_;
  activity.commandLine = shownCommand_;
  return activity;
}

void DomainConnection::SetShownCommand(std::string shown) {
  std::scoped_lock guard(shownLock_);
  shownCommand_ = std::move(shown);
}

void DomainConnection::SetUserName(std::string name) {
  std::scoped_lock guard(shownLock_);
  userName_ = std::move(name);
}

// ---- Replies -------------------------------------------------------------------------------

void DomainConnection::Reply(std::string_view text) {
  (void)SendBytes(text.data(), static_cast<int>(text.size()));
}

int DomainConnection::SendBytes(const char* data, int length, int flags) {
  const int sent = CUT_WSThread::SendBytes(data, length, flags);
  // A negative length marks zero-terminated text, so the expected size has to be measured: "abc"
  // with -1 expects 3 bytes. Null data expects 0 and so does not end the session.
  const size_t size = data == nullptr ? 0
                      : length < 0    ? std::strlen(data)
                                      : static_cast<size_t>(length);
  // A short send counts as a failure too: 2 of 3 bytes sent requests the end, since the client
  // would otherwise go on with a torn reply.
  if (size > 0 && (sent < 0 || static_cast<size_t>(sent) != size)) RequestEnd();
  return sent;
}

void DomainConnection::Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void DomainConnection::RefuseTooManyConnections() {
  Reply("550 Too many connections, please try later...\r\n");
  if (listener_ == nullptr) return;
  char line[64];
  std::snprintf(line, sizeof line, "(%d) Max connections reached", listener_->ConnectionCount());
  (void)listener_->WriteLog(kLogStatus, line);
}

// The listener keeps the bare text as its last error; the peer address is added for the log line
// alone.
void DomainConnection::ReportSecurityError(std::string_view text) {
  if (listener_ == nullptr) return;
  listener_->SetLastErrorText(text);
  (void)listener_->ReportStatus("[" + PeerAddressText() + "] " + std::string(text));
}

// ---- Log lines -----------------------------------------------------------------------------

int DomainConnection::LogConnect(const std::string& peer) {
  if (listener_ != nullptr) (void)listener_->WriteLog(kLogLogins, "[" + peer + "] connected ");
  return 1;
}

// Takes shownLock_, which is not recursive, so a caller must not hold it. The name comes from the
// client and is neutralized before it enters a log line; without a name the prefix is just the
// bracketed address.
std::string DomainConnection::SessionPrefix() const {
  std::string prefix = "[" + PeerAddressText() + "]";
  std::scoped_lock guard(shownLock_);
  if (!userName_.empty()) prefix += " [" + NeutralizeClientText(userName_) + "]";
  return prefix;
}

// Returns 1 when the text itself was logged. Empty or over-long text leaves a substitute line
// under the same prefix and returns 0, as does a session without a listener, which logs nothing.
int DomainConnection::LogSessionEvent(int level, std::string_view text) {
  if (listener_ == nullptr) return 0;
  const std::string prefix = SessionPrefix();
  if (text.empty()) {
    (void)listener_->WriteLog(level, prefix + " no data");
    return 0;
  }
  // Text of 850 bytes still passes, 851 does not.
  if (text.size() > kMaxEventText) {
    (void)listener_->WriteLog(level, prefix + " overflow data ");
    return 0;
  }
  std::string line = prefix + " " + std::string(text);
  // The limit covers prefix and text together. With the longest text of 850 bytes and the space,
  // the cut starts once the prefix exceeds 1149 bytes, which takes a very long user name.
  if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
  CActivityLog& log = listener_->ActivityLog();
  // Login lines, and all lines while the activity log is off, go out without the user's own log
  // file.
  if (!log.IsOn() || level == kLogLogins) {
    (void)listener_->WriteLog(level, line);
    return 1;
  }
  // The file is worked out once and then kept, so later lines follow into the same file. An empty
  // answer is not kept, and the next line asks again.
  if (!userLogFile_) {
    std::string file = SessionUserLogFile(log, user_.userLog, user_.name, std::time(nullptr));
    if (!file.empty()) userLogFile_ = std::move(file);
  }
  (void)listener_->WriteLog(level, line, userLogFile_ ? &*userLogFile_ : nullptr);
  return 1;
}

void DomainConnection::LogDescriptorShortage(std::string_view what, int error) {
  // Other errors return before the flag is set, so they do not use up the one report a real
  // shortage gets.
  if ((error != EMFILE && error != ENFILE) || shortageLogged_ || listener_ == nullptr) return;
  shortageLogged_ = true;
  (void)listener_->ReportStatus(SessionPrefix() + " " + std::string(what) + ": " +
                                GetErrorText(error));
}

int DomainConnection::ClientOpenShortage(std::string_view what) {
  bool first = false;
  // The qualified name reaches the namespace function; unqualified, the member would be found
  // instead. The share is null until TakeSessionUser stores one.
  const int error = session::ClientOpenShortage(descriptors_.get(), &first);
  if (first) LogDescriptorShortage(what, error);
  return error;
}

// ---- Session start -------------------------------------------------------------------------

bool DomainConnection::StartSession(bool implicitTls) {
  if (listener_ == nullptr) return false;
  endSession_.store(0);
  // A negative setting becomes 0, which means no time-out. The value is copied here, so a later
  // change on the listener does not reach this session.
  idleTimeout_ = std::max(listener_->GetIdleTimeout(), 0);
  charsetMode_ = listener_->GetListenerSettings().charsetMode;
  // Until a login supplies its own values through TakeSessionUser, the area is locked with an
  // empty home.
  area_.SetLocked(true);
  area_.SetLockedHome({});
  loginState_.store(kNotLoggedIn);
  connectTime_.store(Now());
  SetUserName({});
  logonToken_.reset();
  controlTls_ = false;

  if (!implicitTls) {
    EnableTls(false);
  } else if (!StartImplicitTls()) {
    return false;
  }

  // Reached after TLS has succeeded or was not asked for. RootFolder returns a copy made under the
  // listener's lock, so root and current folder start from the same value.
  const std::string rootFolder = ComparableFolderPath(listener_->RootFolder());
  (void)area_.SetRoot(rootFolder);
  area_.SetCurrentFolder(rootFolder);
  return true;
}

bool DomainConnection::StartImplicitTls() {
  EnableTls(true);
  int code = CUT_SecureSocket::StartTls(Socket(), "");
  if (code != 0 || !HasTlsContext()) {
    // A handshake that reports 0 but leaves no context is still a failure; it gets an error code
    // of its own so that the log line does not report success.
    if (code == 0) code = CUT_ERR::kAcceptSecurityContext;
    if (code == 1) EnableTls(false);
    (void)listener_->WriteLog(kLogStatus,
                              std::string("Security error - ") + CUT_ERR::GetErrorString(code));
    return false;
  }
  controlTls_ = true;
  net::TlsConnectionInfo info;
  if (!QueryConnectionInfo(info)) return true;
  if (CheckTlsProtocolPolicy() == 0) return false;
  (void)listener_->WriteLog(kLogLogins, ImplicitTlsLine(PeerAddressText(), info));
  return true;
}

// Returns 1 also when there is no TLS to judge. The listener must not be null here, which
// StartSession has checked before it starts TLS.
int DomainConnection::CheckTlsProtocolPolicy() {
  net::TlsConnectionInfo info;
  if (!HasTlsContext() || !QueryConnectionInfo(info)) return 1;
  const ListenerSettings& settings = listener_->GetListenerSettings();
  const uint32_t ssl2 = net::SP_PROT_SSL2_SERVER;
  const uint32_t ssl3 = net::SP_PROT_SSL3_SERVER;
  std::string_view refusal;
  if (settings.refuseSsl2 && (info.protocol & ssl2) != 0) {
    // Refusing SSL 3.0 covers SSL 2.0 as well: with refuseSsl2 off and refuseSsl3 on, an SSL 2.0
    // client is turned away with this text.
    refusal = "SSLv2 not allowed - disconnecting";
  } else if (settings.refuseSsl3 && (info.protocol & (ssl2 | ssl3)) != 0) {
    refusal = "SSLv3 not allowed (try AUTH TLS) - disconnecting";
  } else {
    return 1;
  }
  Reply("500 " + std::string(refusal) + "\r\n");
  (void)listener_->WriteLog(kLogStatus, refusal);
  // The caller ends the session on 0, so this second lies between the refusal and the close.
  Pause(1000);
  return 0;
}

// ---- Login ---------------------------------------------------------------------------------

session::LoginResult DomainConnection::RunLoginStep(std::string_view name,
                                                    std::string_view password,
                                                    session::SessionUser& user, bool counted,
                                                    bool unchecked) {
  // The login step works on this copy of the session's state. The session's own members stay as
  // they are until TakeSessionUser, so a refused login leaves user and folders untouched.
  user.record = user_;
  user.account = logonToken_;
  user.directoryLogin = directoryLogin_;
  user.directoryRights = directoryRights_;
  user.root = area_.Root();
  user.current = area_.CurrentFolder();
  user.homeLocked = area_.Locked();
  user.lockedHome = area_.LockedHome();
  // This adapter and the callbacks below live for this call alone. The first callback adds the
  // session prefix and length limits of LogSessionEvent, the second writes the line as given.
  session::ListenerLoginServer server(*listener_);
  session::LoginDomain domain{
      listener_->Store(),
      listener_->LoginSettings(),
      server,
      listener_->Failures(),
      {[this](int level, std::string_view text) { (void)LogSessionEvent(level, text); },
       [this](int level, std::string_view text) { (void)listener_->WriteLog(level, text); }}};
  session::LoginAttempt attempt{name, password, PeerSockaddr(), counted, unchecked};
  return session::LoginStep(domain).Run(attempt, user);
}

void DomainConnection::TakeSessionUser(const session::SessionUser& user) {
  user_ = user.record;
  logonToken_ = user.account;
  directoryLogin_ = user.directoryLogin;
  directoryRights_ = user.directoryRights;
  (void)area_.SetRoot(user.root);
  area_.SetCurrentFolder(user.current);
  area_.SetLocked(user.homeLocked);
  area_.SetLockedHome(user.lockedHome);
  area_.SetQuota(user.quota);
  // The area and ClientOpenShortage get the same share, so files and data connections draw on one
  // allowance.
  descriptors_ = user.descriptors;
  area_.SetDescriptorShare(user.descriptors);
  if (user.changes) area_.SetUserChanges(user.changes);
  // Zero means the user has no value of its own: with a domain time-out of 600, a user value of 0
  // keeps 600 and 120 replaces it. The two rates below follow the same rule.
  if (user.idleTimeout != 0) idleTimeout_ = user.idleTimeout;
  if (user.uploadRate != 0) SetReceiveRates(user.uploadRate, 0);
  if (user.downloadRate != 0) SetSendRates(user.downloadRate, 0);
}

const sockaddr* DomainConnection::PeerSockaddr() const {
  return reinterpret_cast<const sockaddr*>(&PeerAddress());
}

bool DomainConnection::CountFailure(int threshold) {
  return listener_ != nullptr && listener_->CountFailureAndBan(PeerSockaddr(), threshold);
}

// ---- Folders and rights --------------------------------------------------------------------

bool DomainConnection::IsDirectoryLoginUnrestricted() const {
  return directoryLogin_ && !directoryRights_;
}

int DomainConnection::CheckPathAccess(const std::string& path, int kind, int openedFolder) {
  // The token is null unless the login left an account behind; the check then rests on the user
  // record.
  const AccountToken* token = logonToken_ ? &*logonToken_ : nullptr;
  std::string reason;
  const int result = listener_->Store().CheckPathPermission(
      user_, path, kind, area_.Root(), token, &reason, openedFolder, &area_.Changes().Placements());
  // One refusal may give several log lines, or none; every line passes through LogSessionEvent and
  // its length limits.
  for (const std::string& line : RefusalLogLines(reason))
    (void)LogSessionEvent(RefusalLogKind(kind), line);
  return result;
}

bool DomainConnection::MoveLetsRead(const std::string& from, const std::string& to, bool folder) {
  const AccountToken* token = logonToken_ ? &*logonToken_ : nullptr;
  return listener_->Store().MoveLetsRead(user_, from, to, folder, token);
}

void DomainConnection::SetUpArea() {
  // The callbacks capture this object and read its user, token and flags when called. Setting them
  // once in the constructor therefore serves later logins too, and the class must stay
  // non-copyable for the captured pointer to hold.
  area_.SetRights([this](const std::string& path, int kind,
                         int openedFolder) { return CheckPathAccess(path, kind, openedFolder); },
                  [this](const std::string& from, const std::string& to, bool folder) {
                    return MoveLetsRead(from, to, folder);
                  },
                  [this] { return IsDirectoryLoginUnrestricted(); });
  area_.SetShortageReport([this](const std::string& path, int error) {
    LogDescriptorShortage("Could not open '" + NeutralizeClientText(path) + "'", error);
  });
  area_.SetSystemLog([this](const std::string& line) {
    if (listener_ != nullptr) (void)listener_->ReportStatus(SessionPrefix() + " " + line);
  });
}

std::string DomainConnection::FromClientText(std::string_view text, size_t maxChars) const {
  const std::string converted = ClientToText(text, charsetMode_);
  // The limit counts characters after conversion, not bytes: 256 two-byte letters take 512 bytes
  // and are returned uncut.
  if (Utf8Length(converted) <= maxChars) return converted;
  std::string cut;
  (void)ConvertToUtf8Buf(converted, cut, maxChars + 1, kCharsetUtf8);
  return cut;
}

std::string DomainConnection::ToClientText(std::string_view text, size_t maxBytes) const {
  std::string out = TextToClient(text, charsetMode_);
  // Here the limit counts bytes in the client's charset, so it applies after the conversion.
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

}  // namespace session

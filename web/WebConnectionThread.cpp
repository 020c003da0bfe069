/*
 * Serves one web connection from start to end. HandleConnection opens the session, wraps the
 * connection in a WebBinding and lets a WebSession handle the request through it. The binding
 * plays two roles, connection and host, and forwards the calls to the connection thread or to its
 * server, so WebSession depends on the two interfaces only. It holds no state besides the two
 * references.
 */
#include "web/WebConnectionThread.h"

#include <utility>

#include "web/WebConnection.h"
#include "web/WebHost.h"
#include "web/WebServer.h"
#include "web/WebSession.h"

namespace web {

namespace {

// A web connection and its server, as the connection and host of its web request.
class WebBinding final : public WebConnection, public WebHost {
public:
  // Both references are borrowed: the connection and its server must outlive the binding, which
  // holds for a local of HandleConnection.
  explicit WebBinding(WebConnectionThread& connection)
      : connection_(connection), server_(connection.Server()) {}

  // WebConnection
  CUT_WSThread& Socket() override { return connection_; }
  session::LoginResult RunLoginStep(std::string_view name, std::string_view password,
                                    session::SessionUser& user, bool counted,
                                    bool unchecked) override {
    // The connection fills `user` directly. The login is not finished by this: the session takes
    // the user and is marked as logged in through the separate calls below.
    return connection_.RunLoginStep(name, password, user, counted, unchecked);
  }
  void TakeSessionUser(const session::SessionUser& user) override {
    connection_.TakeSessionUser(user);
  }
  void MarkLoggedIn() override { connection_.MarkLoggedIn(); }
  const CSUser& User() const override { return connection_.User(); }
  session::FileArea& Area() override { return connection_.Area(); }
  const session::FileArea& Area() const override { return connection_.Area(); }
  void SetUserName(std::string name) override { connection_.SetUserName(std::move(name)); }
  void SetCommandLine(std::string line) override { connection_.SetCommandLine(std::move(line)); }
  int LogSessionEvent(int level, std::string_view text) override {
    return connection_.LogSessionEvent(level, text);
  }
  // A web connection has no transfer idle limit.
  void NoteTransfer() override {}
  void Pause(int milliseconds) override { connection_.Pause(milliseconds); }
  int IdleTimeout() const override { return connection_.IdleTimeout(); }
  std::string FromClientText(std::string_view text, size_t maxChars) const override {
    return connection_.FromClientText(text, maxChars);
  }
  std::string ToClientText(std::string_view text, size_t maxBytes) const override {
    return connection_.ToClientText(text, maxBytes);
  }

  // WebHost
  std::chrono::milliseconds HeadTime() const override { return server_.Settings().headTime; }
  // Settings are asked for at each call rather than kept in the binding.
  BodyPace Pace() const override { return server_.Settings().bodyPace; }
  UploadSteps DefaultUploadSteps() const override {
    // The reference spares a copy of all settings; the three values go into the result by
    // position, so their order must match the members of UploadSteps.
    const WebServerSettings& settings = server_.Settings();
    return {settings.uploadCommand, settings.uploadCommandResult, settings.uploadNotification};
  }
  const std::optional<std::string>& ListingHeader() const override {
    return server_.ListingHeader();
  }
  const std::optional<std::string>& ListingFooter() const override {
    return server_.ListingFooter();
  }
  const std::optional<std::string>& ListingRow() const override { return server_.ListingRow(); }
  bool ActivityLogOn() const override { return server_.ActivityLog().IsOn(); }
  int WriteLog(int level, std::string_view text) override { return server_.WriteLog(level, text); }
  void ReportUploadNote(int error) override { server_.ReportUploadNote(error); }
  LogSink* LogWindow() const override { return server_.LogWindow(); }
  CRegFuncSrvr& Store() const override { return server_.Store(); }
  const AppFlags* GetAppFlags() const override { return server_.GetAppFlags(); }

private:
  WebConnectionThread& connection_;
  WebServer& server_;
};

}  // namespace

// `server` must not be null, as it is dereferenced here. The base class gets the same server,
// while server_ keeps its full type for Server().
WebConnectionThread::WebConnectionThread(WebServer* server)
    : DomainConnection(server), server_(*server) {}

WebConnectionThread::~WebConnectionThread() = default;

void WebConnectionThread::HandleConnection() {
  // When the session does not start, no request is read and no reply sent; only the token below is
  // released.
  if (StartSession(true)) {
    SetNoDelay();
    (void)LogConnect(PeerAddressText());
    // One HTTP request, whose head the web session reads itself.
    WebBinding binding(*this);
    // One object is passed for both interfaces. The session is a temporary that ends with this
    // statement, before the binding it refers to.
    WebSession(binding, binding).Serve();
    // Asked only after the request has been served, so the shutdown reply comes behind whatever
    // the session sent.
    if (ShutdownAsked()) Reply(kShutdownReply);
  }
  // Stands outside the condition so that the token is given up on both paths, as soon as the
  // connection is done and not only when the thread object is destroyed.
  logonToken_.reset();
}

}  // namespace web

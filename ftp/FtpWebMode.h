/*
 * Declares one object that plays two roles for web code: the connection a request arrives on and
 * the host that serves it. Both interfaces are answered from a single session, so code that holds
 * only one of them still reaches the same session and server as code that holds the other.
 */
#pragma once

#include "web/WebConnection.h"
#include "web/WebHost.h"

// Declared outside the namespace because both are global classes. The header needs only their
// names, as it holds references; code that calls into them must include their own headers.
class CUT_FTPServer;
class CUT_FTPThread;

namespace ftp {

// A web-mode FTP session and its server, as the connection and host of its web request.
class FtpWebMode final : public web::WebConnection, public web::WebHost {
public:
  explicit FtpWebMode(CUT_FTPThread& session);

  // web::WebConnection
  [[nodiscard]] CUT_WSThread& Socket() override;
  [[nodiscard]] session::LoginResult RunLoginStep(std::string_view name, std::string_view password,
                                                  session::SessionUser& user, bool counted,
                                                  bool unchecked) override;
  void TakeSessionUser(const session::SessionUser& user) override;
  void MarkLoggedIn() override;
  [[nodiscard]] const CSUser& User() const override;
  [[nodiscard]] session::FileArea& Area() override;
  [[nodiscard]] const session::FileArea& Area() const override;
  void SetUserName(std::string name) override;
  void SetCommandLine(std::string line) override;
  int LogSessionEvent(int level, std::string_view text) override;
  void NoteTransfer() override;
  void Pause(int milliseconds) override;
  [[nodiscard]] int IdleTimeout() const override;
  [[nodiscard]] std::string FromClientText(std::string_view text, size_t maxChars) const override;
  [[nodiscard]] std::string ToClientText(std::string_view text, size_t maxBytes) const override;

  // web::WebHost
  [[nodiscard]] std::chrono::milliseconds HeadTime() const override;
  [[nodiscard]] web::UploadSteps DefaultUploadSteps() const override;
  [[nodiscard]] const std::optional<std::string>& ListingHeader() const override;
  [[nodiscard]] const std::optional<std::string>& ListingFooter() const override;
  [[nodiscard]] const std::optional<std::string>& ListingRow() const override;
  [[nodiscard]] bool ActivityLogOn() const override;
  int WriteLog(int level, std::string_view text) override;
  [[nodiscard]] LogSink* LogWindow() const override;
  [[nodiscard]] CRegFuncSrvr& Store() const override;
  [[nodiscard]] const AppFlags* GetAppFlags() const override;

private:
  // Neither object is owned, so both must outlive this one. As references they cannot be pointed
  // elsewhere, which also rules out assigning one of these objects to another.
  CUT_FTPThread& session_;
  CUT_FTPServer& server_;
};

}  // namespace ftp

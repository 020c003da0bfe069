#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "session/DomainListener.h"
#include "web/WebBodyReader.h"
#include "web/WebRequest.h"

namespace web {

// Domain values the web sessions read besides those of every domain listener, fixed while the
// server runs. Comments give the domain value names.
struct WebServerSettings : session::ListenerSettings {
  int uploadNotification = 0;   // exendul
  int uploadCommandResult = 0;  // exeures
  std::string uploadCommand;    // exedm
  // The time the whole request head may take to arrive; also the longest wait for body bytes.
  std::chrono::milliseconds headTime = WebRequest::kHeadTime;
  // The pace a request body must keep.
  BodyPace bodyPace;
};

// The web interface of a domain (HTTPS): a domain listener whose connections are
// WebConnectionThread sessions, each serving one request.
class WebServer : public session::DomainListener {
public:
  using DomainListener::DomainListener;
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Settings before the server starts; read-only afterwards.
  [[nodiscard]] WebServerSettings& MutableSettings() { return settings_; }
  [[nodiscard]] const WebServerSettings& Settings() const { return settings_; }
  [[nodiscard]] session::ListenerSettings& MutableListenerSettings() override { return settings_; }
  [[nodiscard]] const session::ListenerSettings& GetListenerSettings() const override {
    return settings_;
  }

  std::unique_ptr<CUT_WSThread> CreateConnectionObject() override;

  // Logs why an upload was refused for want of its note (`error` of ReservedNote::Write; 0: an
  // upload was noted), once per cause: a line when the cause differs from the last one logged,
  // none again for it until an upload is noted.
  void ReportUploadNote(int error);

private:
  WebServerSettings settings_;
  std::atomic<int> noteFailure_{0};  // the cause logged last; 0 once an upload is noted
};

}  // namespace web

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/WebBodyReader.h"

class CRegFuncSrvr;
class LogSink;
struct AppFlags;

namespace web {

// The steps after an upload a server sets for users that set none.
struct UploadSteps {
  std::string command;    // run after the upload; empty = none
  int commandResult = 0;  // the exit code the command should give
  int notification = 0;   // the notification sent; 0 = none
};

// The server a web request is served under: its settings, folder page templates and logs.
class WebHost {
public:
  virtual ~WebHost() = default;

  // Time the request head may take.
  [[nodiscard]] virtual std::chrono::milliseconds HeadTime() const = 0;
  // The pace a request body must keep.
  [[nodiscard]] virtual BodyPace Pace() const = 0;
  [[nodiscard]] virtual UploadSteps DefaultUploadSteps() const = 0;
  // The folder page templates; nullopt = the built-in one.
  [[nodiscard]] virtual const std::optional<std::string>& ListingHeader() const = 0;
  [[nodiscard]] virtual const std::optional<std::string>& ListingFooter() const = 0;
  [[nodiscard]] virtual const std::optional<std::string>& ListingRow() const = 0;

  [[nodiscard]] virtual bool ActivityLogOn() const = 0;
  virtual int WriteLog(int level, std::string_view text) = 0;
  // Logs why an upload was refused for want of its note, once per cause (WebServer).
  virtual void ReportUploadNote(int error) = 0;
  // Where notifications are logged and read from; the running flags of the program, or nullptr.
  [[nodiscard]] virtual LogSink* LogWindow() const = 0;
  [[nodiscard]] virtual CRegFuncSrvr& Store() const = 0;
  [[nodiscard]] virtual const AppFlags* GetAppFlags() const = 0;
};

}  // namespace web

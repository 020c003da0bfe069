#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ssh {

// What a file handle moved: the road of the transfer line, the post-transfer command and the
// notification.
struct SftpTransfer {
  std::string path;         // the local real path of the file
  std::string clientPath;   // the path the client named
  int direction = 0;        // 1 download, 2 upload
  int64_t bytes = 0;        // transferred through this handle
  int64_t start = 0;        // seconds since 1970 when opened
  uint8_t lastRequest = 0;  // type of the last request on this handle
};

// Where the SFTP engine reports to its server. The defaults do nothing: no command configured,
// no notification, no log.
class SftpEvents {
public:
  virtual ~SftpEvents() = default;
  // A session log line at `level`.
  virtual void Log(int /*level*/, const std::string& /*text*/) {}
  // The session's current action (0 none, 2 listing, 5 remove folder, 6 delete file, 7 make
  // folder); transfers, copies and renames set theirs with the state below.
  virtual void SetAction(int /*action*/) {}
  // The session's state and action follow the transfers: one the rights allow begins (an upload
  // at its check, and every transfer at its first READ or WRITE), one is refused, and one ends;
  // `leftData` when its file holds data then.
  virtual void TransferAllowed(bool /*upload*/) {}
  virtual void TransferRefused() {}
  virtual void TransferEnded(bool /*leftData*/) {}
  // File data moved (read, written or copied): the no-transfer limit counts from now. State and
  // action stay as they are.
  virtual void DataMoved() {}
  // The steps after a closed file (session::AfterTransfer): the post-transfer command of the
  // direction when `commandDue` and one is configured, then the notification. False when the
  // command failed (its text is logged).
  virtual bool AfterTransfer(const SftpTransfer& /*transfer*/, bool /*commandDue*/) { return true; }
  // The download limit's clock and wait: milliseconds of a steady clock, and a pause of
  // `millis` that answers false once the server stops.
  [[nodiscard]] virtual int64_t NowMillis();
  [[nodiscard]] virtual bool Pause(int millis);
};

// Where the engine's replies go: whole SFTP packets, in request order.
class SftpOutput {
public:
  virtual ~SftpOutput() = default;
  virtual void Send(std::span<const uint8_t> packet) = 0;
  // True while the replies waiting to be sent reach the output's bound: the engine then takes
  // no further request until it is called again.
  [[nodiscard]] virtual bool Full() const { return false; }
};

}  // namespace ssh
